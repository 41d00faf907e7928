/* The C side of the codec library's PNG objects. libpng reports errors by longjmp; every
   libpng call that may raise one runs inside one of these functions, under its own setjmp,
   so the jump only ever unwinds C frames. Each call returns 1 on success and 0 after a
   fatal error (the state then says why). The byte I/O callbacks are C++ functions that
   never throw: they report what they moved. */
#ifndef IEPNG_C_H
#define IEPNG_C_H

#include <stddef.h>

#include <png.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct iep_io {
  void* ctx;
  /* Up to n bytes into buf; the count read. */
  size_t (*read)(void* ctx, void* buf, size_t n);
  /* The count written; fewer than n is a failed write. */
  size_t (*write)(void* ctx, const void* buf, size_t n);
} iep_io;

typedef struct iep_state {
  int fatal;        /* an error of the library (or of the stream) ended a call */
  int short_read;   /* the stream gave fewer bytes than the library asked for */
  int write_failed; /* a write was short; later output is dropped */
  char message[200];
} iep_state;

typedef struct iep_png iep_png;

/* A reader (writer = 0) or writer. A reader refuses images wider or higher than max_side
   at the header, and chunk_max caps the memory of one ancillary chunk, also of its
   inflated text (0 = the library's default). No single allocation of a reader exceeds
   chunk_max, or a few rows of the image once its header is known, nor ever max_alloc
   (0 = no cap): a chunk that announces more fails. NULL when it cannot be created. */
iep_png* iep_new(int writer, unsigned max_side, size_t chunk_max, size_t max_alloc);
void iep_free(iep_png* p);
iep_state* iep_get_state(iep_png* p);
png_structp iep_ptr(iep_png* p);
png_infop iep_info(iep_png* p);
void iep_set_io(iep_png* p, iep_io io);

/* ---- reading ---- */
int iep_read_info(iep_png* p);
/* Transformation requests, by code. */
enum {
  IEP_T_PALETTE_TO_RGB = 1,
  IEP_T_EXPAND_GRAY = 2,
  IEP_T_STRIP_16 = 3,
  IEP_T_PACKING = 4,
  IEP_T_GRAY_TO_RGB = 5,
  IEP_T_BGR = 6,
  IEP_T_TRNS_TO_ALPHA = 7,
  IEP_T_SWAP = 8
};
int iep_transform(iep_png* p, int code);
int iep_interlace_handling(iep_png* p, int* passes);
int iep_update_info(iep_png* p);
int iep_read_row(iep_png* p, unsigned char* row);
int iep_read_end(iep_png* p);

/* ---- writing ---- */
int iep_set_ihdr(iep_png* p, unsigned width, unsigned height, int depth, int color_type, int interlace);
int iep_set_plte(iep_png* p, const png_color* entries, int count);
int iep_set_trns(iep_png* p, const unsigned char* alpha, int count);
/* The tRNS chunk of a grey picture: the one grey sample (at the picture's depth) that is transparent. */
int iep_set_trns_gray(iep_png* p, int gray);
int iep_set_phys(iep_png* p, unsigned x, unsigned y, int unit);
int iep_set_filter(iep_png* p, int mask);
int iep_set_bkgd(iep_png* p, int index, int red, int green, int blue, int gray);
int iep_set_compression_level(iep_png* p, int level);
int iep_set_bgr(iep_png* p);
/* itxt[i] nonzero: entry i is stored as UTF-8 international text, else as Latin text. */
int iep_set_text(iep_png* p, const char* const* keys, const char* const* texts, const int* itxt, int count);
int iep_write_info(iep_png* p);
int iep_write_row(iep_png* p, const unsigned char* row);
int iep_write_end(iep_png* p);

#ifdef __cplusplus
}
#endif

#endif
