// The Windows program of the Wine cases of the Linux platform tests: it waits to be ended, and
// leaves by itself after two minutes, should the test that started it die.
#include <windows.h>

int main() {
    Sleep(120 * 1000);
    return 0;
}
