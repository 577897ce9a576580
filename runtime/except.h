// The fatal-error path: power down, then an immediate restart for ever.
#ifndef TARN_RUNTIME_EXCEPT_H
#define TARN_RUNTIME_EXCEPT_H

[[noreturn]] void Nucleus_Exception(int code);
[[noreturn]] void Software_Exception(const char *text, char flag);

// The system's abort and exit (bound to these names): fatal error -13.
extern "C" [[noreturn]] void __wrap_abort(void);
extern "C" [[noreturn]] void __wrap_exit(int status);

#endif
