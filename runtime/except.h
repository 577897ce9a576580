// The fatal-error path: power down, then an immediate restart for ever.
#ifndef TARN_RUNTIME_EXCEPT_H
#define TARN_RUNTIME_EXCEPT_H

[[noreturn]] void Nucleus_Exception(int code);
[[noreturn]] void Software_Exception(const char *text, char flag);

#endif
