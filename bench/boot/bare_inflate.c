/* The bare work of a compressed boot: inflate one file with zlib, reading it in 2 MiB
 * blocks, into a buffer the size of the image. Exits 0 when the stream ended. */
#include <stdio.h>
#include <stdlib.h>
#include <zlib.h>

#define BLOCK (2u << 20)

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: %s FILE OUTPUT-BYTES\n", argv[0]);
        return 2;
    }
    FILE *f = fopen(argv[1], "rb");
    unsigned long size = strtoul(argv[2], NULL, 0);
    unsigned char *in = malloc(BLOCK), *out = malloc(size);
    if (!f || !in || !out) return 1;
    z_stream s = {0};
    if (inflateInit(&s) != Z_OK) return 1;
    s.next_out = out;
    s.avail_out = (uInt)size;
    int status = Z_OK;
    while (status == Z_OK) {
        size_t n = fread(in, 1, BLOCK, f);
        if (n == 0) break;
        s.next_in = in;
        s.avail_in = (uInt)n;
        status = inflate(&s, Z_NO_FLUSH);
    }
    inflateEnd(&s);
    fclose(f);
    printf("%lu bytes\n", size - s.avail_out);
    return status == Z_STREAM_END ? 0 : 1;
}
