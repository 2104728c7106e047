/* The test PE files' program: nothing but an entry point, linked without a C runtime. */
int entry(void) {
    return 0;
}
