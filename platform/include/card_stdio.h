/*
 * The card's standard streams: the C library's console output and input are bound to
 * these. Descriptors 0-2 are the console.
 */
#ifndef TARN_CARD_STDIO_H
#define TARN_CARD_STDIO_H

#include <stddef.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Writes n bytes to descriptor fd (0-2): the block goes to RDIM_Send_Request first, then
 * each byte to the console, a line feed sent as carriage return and line feed. Answers n,
 * or -1 for another descriptor or a null buffer with n > 0. */
int card_write(int fd, const void *data, unsigned n);
/* putchar and puts on the console, through card_write(1, ...): the byte written (as
 * unsigned char), and for puts a non-negative value (the text and its line feed go as two
 * blocks). */
int card_putchar(int c);
int card_puts(const char *text);
/* fputc, fputs and fwrite: on stdout (descriptor 1) and stderr (descriptor 2) as
 * card_write; on a file opened with fopen on a card drive, written to the file; any other
 * stream takes nothing: EOF, or 0 items. */
int card_fputc(int c, FILE *stream);
int card_fputs(const char *text, FILE *stream);
size_t card_fwrite(const void *data, size_t size, size_t count, FILE *stream);
/* Reads the console: polls NU_SIO_Getchar until it answers a byte (0-255). Before the
 * console port is open a task sleeps a tick between polls; outside a task that answers -1. */
int card_getchar(void);

#ifdef __cplusplus
}
#endif

#endif
