#include "Unit1.h"

int main(int argc, char *argv[]) {
    Application->Initialize(argc, argv);
    Application->Title = QStringLiteral("Ovládání pro displej LCD RX50714");
    Application->CreateForm(Form1);
    return Application->Run();
}
