// A program that only waits to be ended: no runtime, no imports but kernel32, a few kilobytes,
// so that the signature test can write records at the offsets it wants past the end of its image
// without touching anything the loader reads.
#include <windows.h>

extern "C" void carrierMain() {
    Sleep(INFINITE);
    ExitProcess(0);
}
