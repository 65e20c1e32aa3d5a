/* libpng against libspng: the time each takes to decode an 8192 x 8192
   8-bit grey PNG row by row, five times over. Writes the image first (with
   libpng, its default compression) when FILE does not exist yet.
   Build and run: cc -O2 bench/png_decoders.c -lpng -lspng -o png_decoders
                  ./png_decoders /tmp/large.png */
#include <png.h>
#include <spng.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

enum { side = 8192 };

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

/* Discs of 30 on 200, with noise of 0 to 15. */
static void writeImage(const char* name) {
  FILE* f = fopen(name, "wb");
  png_structp p = png_create_write_struct(PNG_LIBPNG_VER_STRING, 0, 0, 0);
  png_infop i = png_create_info_struct(p);
  png_init_io(p, f);
  png_set_IHDR(p, i, side, side, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, 0, 0);
  png_write_info(p, i);
  unsigned char* row = malloc(side);
  unsigned s = 1;
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      double dx = x % 512 - 256, dy = y % 512 - 256;
      s = s * 1103515245u + 12345u;
      row[x] = (unsigned char)((dx * dx + dy * dy < 150 * 150 ? 30 : 200) + (s >> 16) % 16);
    }
    png_write_row(p, row);
  }
  png_write_end(p, i);
  png_destroy_write_struct(&p, &i);
  fclose(f);
  free(row);
}

static unsigned long count30(const unsigned char* r) {
  unsigned long n = 0;
  for (int k = 0; k < side; ++k) n += r[k] == 30;
  return n;
}

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  FILE* f = fopen(argv[1], "rb");
  if (f)
    fclose(f);
  else
    writeImage(argv[1]);
  unsigned char* row = malloc(side);
  for (int rep = 0; rep < 5; ++rep) {
    double t0 = now();
    f = fopen(argv[1], "rb");
    png_structp p = png_create_read_struct(PNG_LIBPNG_VER_STRING, 0, 0, 0);
    png_infop i = png_create_info_struct(p);
    if (setjmp(png_jmpbuf(p))) return 1;
    png_init_io(p, f);
    png_read_info(p, i);
    unsigned long a = 0;
    for (int y = 0; y < side; ++y) {
      png_read_row(p, row, 0);
      a += count30(row);
    }
    png_destroy_read_struct(&p, &i, 0);
    fclose(f);
    double t1 = now();
    f = fopen(argv[1], "rb");
    spng_ctx* ctx = spng_ctx_new(0);
    spng_set_png_file(ctx, f);
    spng_decode_image(ctx, 0, 0, SPNG_FMT_PNG, SPNG_DECODE_PROGRESSIVE);
    unsigned long b = 0;
    int e;
    while ((e = spng_decode_row(ctx, row, side)) == 0) b += count30(row);
    if (e == SPNG_EOI) b += count30(row);
    spng_ctx_free(ctx);
    fclose(f);
    double t2 = now();
    printf("libpng %.3f s, libspng %.3f s (%lu, %lu pixels of 30)\n", t1 - t0, t2 - t1, a, b);
  }
  free(row);
  return 0;
}
