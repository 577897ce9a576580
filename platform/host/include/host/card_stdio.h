// The C library's buffered files on the card's drives, for the binding of the system's
// fopen/fread/fgetc/fseek/ftell/rewind/fclose/feof/ferror with --wrap; the console's
// fwrite, fputc and fputs hand a card file's writes to card_file_write. The
// FILE pointers answered here are the file system's own records, not the host's streams:
// card_is_file tells them apart from stdin/stdout/stderr.
#ifndef TARN_HOST_CARD_STDIO_H
#define TARN_HOST_CARD_STDIO_H

#include <cstddef>
#include <cstdio>

extern "C" {
// Modes "r", "rb" (read), "w", "wb" (create or truncate), "a", "ab" (append), "r+" ...
FILE *card_fopen(const char *path, const char *mode);
size_t card_fread(void *buffer, size_t size, size_t count, FILE *file);
// Writes whole items to a card file; 0 for any other stream.
size_t card_file_write(const void *buffer, size_t size, size_t count, FILE *file);
int card_fgetc(FILE *file);
int card_fseek(FILE *file, long offset, int whence);
long card_ftell(FILE *file);
void card_rewind(FILE *file);
int card_feof(FILE *file);
int card_ferror(FILE *file);
int card_fclose(FILE *file);
int card_is_file(FILE *file);
}

#endif
