/* libpng's error exits are longjmps; they are caught here, in C, by the function that
   made the call, and turned into a status. */
#include "imaging/core/codeclib/iepng_c.h"

#include <setjmp.h>
#include <stdlib.h>
#include <string.h>

#define IEP_IDAT_READ_SIZE 1024

/* libpng gets a pointer to this struct as its error and I/O pointer, and for a reader as its
   memory pointer too; that is how the callbacks find the state. */
struct iep_png {
  png_structp png;
  png_infop info;
  png_infop end_info;
  int writer;
  size_t chunk_max, max_alloc;
  iep_io io;
  iep_state state;
};

/* Must not return to libpng, so it jumps to the setjmp of the entry point now running. Only the
   first message is kept. */
static void iep_error(png_structp png, png_const_charp msg) {
  iep_png* p = (iep_png*)png_get_error_ptr(png);
  p->state.fatal = 1;
  if (p->state.message[0] == 0 && msg) {
    strncpy(p->state.message, msg, sizeof p->state.message - 1);
    p->state.message[sizeof p->state.message - 1] = 0;
  }
  png_longjmp(png, 1);
}

static void iep_warning(png_structp png, png_const_charp msg) {
  (void)png;
  (void)msg;
}

static void iep_read_data(png_structp png, png_bytep data, size_t n) {
  iep_png* p = (iep_png*)png_get_io_ptr(png);
  size_t got = p->io.read ? p->io.read(p->io.ctx, data, n) : 0;
  if (got < n) {
    /* Set before the jump, so the caller can tell a stream that ran out from damaged data. */
    p->state.short_read = 1;
    png_error(png, "Read Error");
  }
}

static void iep_write_data(png_structp png, png_bytep data, size_t n) {
  iep_png* p = (iep_png*)png_get_io_ptr(png);
  /* After a short write nothing more reaches the stream, so a cut file never ends with
     an end chunk. */
  if (p->state.write_failed) return;
  /* No libpng error is raised here: the call in progress still returns 1, and only write_failed
     tells the caller. */
  if (!p->io.write || p->io.write(p->io.ctx, data, n) < n) p->state.write_failed = 1;
}

static void iep_flush(png_structp png) { (void)png; }

/* The reader's allocator: a chunk may announce any length up to 2^31, and the library
   would allocate it before finding the data missing. */
static png_voidp iep_malloc(png_structp png, png_alloc_size_t size) {
  iep_png* p = (iep_png*)png_get_mem_ptr(png);
  if (p && !p->writer) {
    size_t cap = p->chunk_max ? p->chunk_max : (size_t)8000000;
    if (p->info) {
      /* The width is 0 until the header is read. After that the cap grows to fit wide rows at 8
         bytes a pixel (four 16-bit channels), twice over: a width of 1,000,000 gives 16,065,536,
         above the default 8,000,000. */
      png_uint_32 w = png_get_image_width(png, p->info);
      size_t rows = (size_t)w * 8 * 2 + 65536;
      if (rows > cap) cap = rows;
    }
    /* Applied last, so max_alloc also limits the row allowance; 0 sets no such ceiling. */
    if (p->max_alloc && cap > p->max_alloc) cap = p->max_alloc;
    if (size > cap) return NULL;
  }
  return malloc(size);
}

static void iep_free_mem(png_structp png, png_voidp ptr) {
  (void)png;
  free(ptr);
}

/* The guarded part of the set-up; p itself is never changed after the jump point. */
static int iep_setup(iep_png* p, unsigned max_side, size_t chunk_max) {
  if (setjmp(png_jmpbuf(p->png))) return 0;
  p->info = png_create_info_struct(p->png);
  /* Jumps back to the setjmp above, so the set-up returns 0 and iep_new frees everything. */
  if (!p->info) png_error(p->png, "Out of memory");
  if (!p->writer) {
    /* The caller checks the whole image against the process-wide limits before any row
       buffer exists; no side may exceed the pixel limit on its own. */
    png_set_user_limits(p->png, max_side, max_side);
    /* Bounds how many text, suggested-palette and unknown chunks libpng stores from one file. */
    png_set_chunk_cache_max(p->png, 1000);
    if (chunk_max) png_set_chunk_malloc_max(p->png, chunk_max);
    /* Image data is read in small pieces: a read the stream cannot fill ends the decode,
       and the rows of the data read before it must not be lost with it. */
    png_set_compression_buffer_size(p->png, IEP_IDAT_READ_SIZE);
    png_set_read_fn(p->png, p, iep_read_data);
  } else {
    png_set_write_fn(p->png, p, iep_write_data, iep_flush);
  }
  return 1;
}

iep_png* iep_new(int writer, unsigned max_side, size_t chunk_max, size_t max_alloc) {
  iep_png* p = (iep_png*)calloc(1, sizeof *p);
  if (!p) return NULL;
  /* These fields are filled before the create call because libpng allocates the reader's own
     struct through iep_malloc, which reads them. */
  p->writer = writer;
  p->chunk_max = chunk_max;
  p->max_alloc = max_alloc;
  if (writer)
    p->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, p, iep_error, iep_warning);
  else
    p->png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, p, iep_error, iep_warning, p, iep_malloc,
                                      iep_free_mem);
  if (!p->png) {
    free(p);
    return NULL;
  }
  if (!iep_setup(p, max_side, chunk_max)) {
    iep_free(p);
    return NULL;
  }
  return p;
}

/* Also takes a half-built object: info may be missing after a failed set-up, and end_info exists
   only once iep_read_end has run. p goes last, since libpng still holds it while it is destroyed. */
void iep_free(iep_png* p) {
  if (!p) return;
  if (p->png) {
    if (p->writer)
      png_destroy_write_struct(&p->png, p->info ? &p->info : NULL);
    else
      png_destroy_read_struct(&p->png, p->info ? &p->info : NULL, p->end_info ? &p->end_info : NULL);
  }
  free(p);
}

iep_state* iep_get_state(iep_png* p) { return &p->state; }
png_structp iep_ptr(iep_png* p) { return p->png; }
png_infop iep_info(iep_png* p) { return p->info; }
/* Needed before any reading or writing: with the zeroed callbacks a read fails as short and a
   write sets write_failed. */
void iep_set_io(iep_png* p, iep_io io) { p->io = io; }

/* A macro and not a function, because the setjmp must belong to a frame that is still active when
   libpng jumps. Each entry point therefore sets its own jump point before calling libpng. */
#define IEP_GUARD(p)                  \
  if (setjmp(png_jmpbuf((p)->png))) { \
    return 0;                         \
  }

int iep_read_info(iep_png* p) {
  IEP_GUARD(p);
  png_read_info(p->png, p->info);
  return 1;
}

/* Transforms are requested after iep_read_info and before iep_update_info, which works out the
   resulting row layout. */
int iep_transform(iep_png* p, int code) {
  IEP_GUARD(p);
  switch (code) {
    case IEP_T_PALETTE_TO_RGB: png_set_palette_to_rgb(p->png); break;
    case IEP_T_EXPAND_GRAY: png_set_expand_gray_1_2_4_to_8(p->png); break;
    case IEP_T_STRIP_16: png_set_strip_16(p->png); break;
    case IEP_T_PACKING: png_set_packing(p->png); break;
    case IEP_T_GRAY_TO_RGB: png_set_gray_to_rgb(p->png); break;
    case IEP_T_BGR: png_set_bgr(p->png); break;
    case IEP_T_TRNS_TO_ALPHA: png_set_tRNS_to_alpha(p->png); break;
    case IEP_T_SWAP: png_set_swap(p->png); break;
    /* Fails without a message or state.fatal, as libpng raised nothing. */
    default: return 0;
  }
  return 1;
}

/* Gives 7 for an Adam7 image and 1 otherwise. The caller goes through all rows once per pass, so
   100 interlaced rows take 700 iep_read_row calls, and each row buffer must keep its pixels
   between passes. */
int iep_interlace_handling(iep_png* p, int* passes) {
  IEP_GUARD(p);
  *passes = png_set_interlace_handling(p->png);
  return 1;
}

int iep_update_info(iep_png* p) {
  IEP_GUARD(p);
  png_read_update_info(p->png, p->info);
  return 1;
}

/* The row buffer must hold a full row as laid out after iep_update_info. */
int iep_read_row(iep_png* p, unsigned char* row) {
  IEP_GUARD(p);
  png_read_row(p->png, row, NULL);
  return 1;
}

int iep_read_end(iep_png* p) {
  IEP_GUARD(p);
  /* Chunks found after the image data go into their own info struct, made once and released by
     iep_free. */
  if (!p->end_info) p->end_info = png_create_info_struct(p->png);
  png_read_end(p->png, p->end_info);
  return 1;
}

/* Comes before the other setters, because libpng checks the palette and transparency against this
   colour type and depth. A pair PNG does not allow, such as a palette with depth 16, returns 0. */
int iep_set_ihdr(iep_png* p, unsigned width, unsigned height, int depth, int color_type, int interlace) {
  IEP_GUARD(p);
  png_set_IHDR(p->png, p->info, width, height, depth, color_type,
               interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  return 1;
}

int iep_set_plte(iep_png* p, const png_color* entries, int count) {
  IEP_GUARD(p);
  png_set_PLTE(p->png, p->info, entries, count);
  return 1;
}

/* One alpha per palette entry, from the first; entries beyond count stay opaque. With 3 values for
   256 colours, entries 3 to 255 are opaque. */
int iep_set_trns(iep_png* p, const unsigned char* alpha, int count) {
  IEP_GUARD(p);
  png_set_tRNS(p->png, p->info, alpha, count, NULL);
  return 1;
}

/* The grey that becomes transparent is given at the image's own depth: white is 15 in a 4-bit
   image, not 255. */
int iep_set_trns_gray(iep_png* p, int gray) {
  png_color_16 c;
  IEP_GUARD(p);
  memset(&c, 0, sizeof c);
  c.gray = (png_uint_16)gray;
  png_set_tRNS(p->png, p->info, NULL, 0, &c);
  return 1;
}

/* With unit 1 the values are pixels per metre, so 300 dpi is 11811; with unit 0 they give only the
   pixel's aspect ratio. */
int iep_set_phys(iep_png* p, unsigned x, unsigned y, int unit) {
  IEP_GUARD(p);
  png_set_pHYs(p->png, p->info, x, y, unit);
  return 1;
}

int iep_set_filter(iep_png* p, int mask) {
  IEP_GUARD(p);
  png_set_filter(p->png, 0, mask);
  return 1;
}

/* Which fields count depends on the colour type: index for palette images, gray for grey ones, and
   red, green and blue for the rest. */
int iep_set_bkgd(iep_png* p, int index, int red, int green, int blue, int gray) {
  png_color_16 c;
  IEP_GUARD(p);
  memset(&c, 0, sizeof c);
  c.index = (png_byte)index;
  c.red = (png_uint_16)red;
  c.green = (png_uint_16)green;
  c.blue = (png_uint_16)blue;
  c.gray = (png_uint_16)gray;
  png_set_bKGD(p->png, p->info, &c);
  return 1;
}

int iep_set_compression_level(iep_png* p, int level) {
  IEP_GUARD(p);
  png_set_compression_level(p->png, level);
  return 1;
}

int iep_set_bgr(iep_png* p) {
  IEP_GUARD(p);
  png_set_bgr(p->png);
  return 1;
}

int iep_set_text(iep_png* p, const char* const* keys, const char* const* texts, const int* itxt, int count) {
  png_textp t;
  int i;
  if (count <= 0) return 1;
  t = (png_textp)calloc((size_t)count, sizeof *t);
  if (!t) {
    /* This failure happens outside libpng, so the state is filled in by hand. The last byte of
       message is still zero from calloc and ends the text. */
    strncpy(p->state.message, "Out of memory", sizeof p->state.message - 1);
    p->state.fatal = 1;
    return 0;
  }
  /* Used in place of IEP_GUARD because the array must be freed on an error too. t is set before
     the jump point and not changed after it, so its value survives the longjmp. */
  if (setjmp(png_jmpbuf(p->png))) {
    free(t);
    return 0;
  }
  for (i = 0; i < count; ++i) {
    /* A non-zero itxt stores the text as UTF-8 in an iTXt chunk; otherwise it becomes a Latin-1
       tEXt chunk. */
    t[i].compression = itxt[i] ? PNG_ITXT_COMPRESSION_NONE : PNG_TEXT_COMPRESSION_NONE;
    t[i].key = (png_charp)keys[i];
    t[i].text = (png_charp)texts[i];
    t[i].text_length = strlen(texts[i]);
  }
  png_set_text(p->png, p->info, t, count);
  /* libpng has copied the keys and texts by now, so the array can go. */
  free(t);
  return 1;
}

/* Header, palette and transparency must be set by now, as they precede the image data in the file. */
int iep_write_info(iep_png* p) {
  IEP_GUARD(p);
  png_write_info(p->png, p->info);
  return 1;
}

int iep_write_row(iep_png* p, const unsigned char* row) {
  IEP_GUARD(p);
  png_write_row(p->png, row);
  return 1;
}

/* A result of 1 does not prove the file is complete: after a short write the end chunk is dropped
   silently, so write_failed must be checked as well. */
int iep_write_end(iep_png* p) {
  IEP_GUARD(p);
  png_write_end(p->png, p->info);
  return 1;
}
