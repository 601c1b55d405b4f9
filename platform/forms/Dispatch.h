// The one way an event handler runs, for every layer that calls one (the
// serial layer included, which has no widgets of its own).
#pragma once

#include <functional>

// Runs an event handler. Whatever escapes it is shown in the application's
// standard error box and goes no further: no exception crosses Qt's event loop.
void Dispatch(const std::function<void()> &handler) noexcept;
