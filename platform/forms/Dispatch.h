// The one way an event handler runs. The window wraps in it whatever it binds
// to a control or to the serial layer's events: the serial layer cannot call
// it itself, since it knows no widgets.
#pragma once

#include <functional>

// Runs an event handler. Whatever escapes it is shown in the application's
// standard error box and goes no further: no exception crosses Qt's event loop.
void Dispatch(const std::function<void()> &handler) noexcept;
