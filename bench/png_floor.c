/* The least a PNG reader or writer can do, for the benchmarks' floors.

     png_floor FILE.png...          libpng decodes each file to 8-bit
                                    samples, as a viewer would, and the
                                    rows are thrown away (an interlaced
                                    file's passes all land in one row: the
                                    decoding work is the same)
     png_floor --write FILE.ppm...  libpng writes each binary 8-bit PPM as
                                    PNG to /dev/null with its own default
                                    row filters at compression level 6 */
#include <png.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int decode(FILE *f) {
  png_structp p = png_create_read_struct(PNG_LIBPNG_VER_STRING, 0, 0, 0);
  png_infop info = p ? png_create_info_struct(p) : 0;
  /* volatile: it is set after setjmp and read after a longjmp. */
  png_bytep volatile row = 0;
  int ok = 0;
  if (!info)
    goto done;
  if (setjmp(png_jmpbuf(p)))
    goto done;
  png_init_io(p, f);
  png_read_info(p, info);
  png_set_expand(p);
  png_set_strip_16(p);
  png_set_gray_to_rgb(p);
  const int passes = png_set_interlace_handling(p);
  png_read_update_info(p, info);
  row = malloc(png_get_rowbytes(p, info));
  if (!row)
    goto done;
  const png_uint_32 h = png_get_image_height(p, info);
  for (int k = 0; k < passes; ++k)
    for (png_uint_32 y = 0; y < h; ++y)
      png_read_row(p, row, 0);
  png_read_end(p, 0);
  ok = 1;
done:
  free(row);
  png_destroy_read_struct(&p, &info, 0);
  return ok;
}

/* One number of a PNM header, after blanks and # comments. */
static int header_number(FILE *f, unsigned *v) {
  int c = fgetc(f);
  while (c == '#' || c == ' ' || c == '\t' || c == '\n' || c == '\r') {
    if (c == '#')
      while (c != '\n' && c != EOF)
        c = fgetc(f);
    c = fgetc(f);
  }
  if (c < '0' || c > '9')
    return 0;
  *v = 0;
  for (; c >= '0' && c <= '9'; c = fgetc(f))
    if (*v < 1000000)
      *v = *v * 10 + (unsigned)(c - '0');
  return 1; /* the one blank after the last number is consumed here */
}

static int encode(FILE *f) {
  unsigned w = 0, h = 0, maxval = 0;
  if (fgetc(f) != 'P' || fgetc(f) != '6' || !header_number(f, &w) ||
      !header_number(f, &h) || !header_number(f, &maxval) || maxval != 255 ||
      w == 0 || h == 0 || w > 100000 || h > 100000)
    return 0;
  const size_t stride = (size_t)w * 3;
  png_bytep pixels = malloc(stride * h);
  FILE *out = fopen("/dev/null", "wb");
  png_structp p = png_create_write_struct(PNG_LIBPNG_VER_STRING, 0, 0, 0);
  png_infop info = p ? png_create_info_struct(p) : 0;
  int ok = 0;
  if (!pixels || !out || !info || fread(pixels, stride, h, f) != h)
    goto done;
  if (setjmp(png_jmpbuf(p)))
    goto done;
  png_init_io(p, out);
  png_set_compression_level(p, 6);
  png_set_IHDR(p, info, w, h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(p, info);
  for (unsigned y = 0; y < h; ++y)
    png_write_row(p, pixels + stride * y);
  png_write_end(p, info);
  ok = 1;
done:
  png_destroy_write_struct(&p, &info);
  if (out)
    fclose(out);
  free(pixels);
  return ok;
}

int main(int argc, char **argv) {
  int failed = 0;
  const int writing = argc > 1 && strcmp(argv[1], "--write") == 0;
  for (int i = 1 + writing; i < argc; ++i) {
    FILE *f = fopen(argv[i], "rb");
    if (!f || !(writing ? encode(f) : decode(f))) {
      fprintf(stderr, "png_floor: %s: cannot %s\n", argv[i],
              writing ? "write it as PNG" : "decode it");
      failed = 1;
    }
    if (f)
      fclose(f);
  }
  return failed;
}
