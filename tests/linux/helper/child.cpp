// The helper program of the Linux platform tests: copied under product-like names and started
// with known arguments. Once it runs it writes one byte to descriptor 3 when that is open (the
// test's pipe), then waits to be ended; should the test that started it die, it leaves by itself
// after a while.
#include <unistd.h>

namespace {

// Long enough for any test, short enough not to linger after a crashed one.
constexpr unsigned kLifetimeSeconds = 120;

}  // namespace

int main() {
    ::alarm(kLifetimeSeconds);
    const char ready = 'r';
    if (::write(3, &ready, 1) == 1) {
        ::close(3);
    }
    for (;;) {
        ::pause();
    }
}
