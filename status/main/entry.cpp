// The status monitor's program.
#include "main_form.h"
#include "qvwinmain.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR arguments, int)
{
    // A null argument pointer becomes an empty text, since a u16string cannot be built from null.
    return Main::Run(instance, arguments ? std::u16string(reinterpret_cast<const char16_t*>(arguments)) : u"");
}
