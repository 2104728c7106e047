// A program that only waits to be ended, without the C library, a few hundred bytes: the scan
// test appends a product's signature records past the end of a copy, where the loader reads
// nothing. It leaves by itself after two minutes, should the test that started it die.
#if defined(__x86_64__)
asm(R"(
    .text
    .globl _start
_start:
    mov $37, %eax      # alarm(120)
    mov $120, %edi
    syscall
1:
    mov $34, %eax      # pause()
    syscall
    jmp 1b
)");
#else
#error "the signature carrier is written for x86-64"
#endif
