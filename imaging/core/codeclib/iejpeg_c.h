/* The C side of the codec library's JPEG objects. Every libjpeg call that may raise an
   error runs inside one of these functions, under its own setjmp, so the library's
   longjmp only ever unwinds C frames. Each call returns 1 on success and 0 after a fatal
   error (the handler's message then says why). The byte I/O callbacks are C++ functions
   that never throw: they report failure by their result. */
#ifndef IEJPEG_C_H
#define IEJPEG_C_H

#include <stddef.h>
#include <stdio.h>

#include <jpeglib.h>

#ifdef __cplusplus
extern "C" {
#endif

#define IEJ_BUFFER_SIZE 65536

typedef struct iej_io {
  void* ctx;
  /* Up to n bytes into buf; *got is the count; 0 when the read failed. */
  int (*read)(void* ctx, void* buf, size_t n, size_t* got);
  /* All n bytes; 0 when the write failed. */
  int (*write)(void* ctx, const void* buf, size_t n);
} iej_io;

typedef struct iej_err {
  int warnings;     /* warnings seen */
  int last_warning; /* libjpeg's code of the last warning, 0 none */
  int fatal;        /* set by a fatal error */
  int io_failed;    /* a fatal error caused by the stream */
  long max_scans;   /* progressive scans allowed (0 = any) */
  int eof_seen;     /* the stream ran out and an end marker was supplied */
  int cut_in_scan;  /* entropy-coded data ended before the image did */
  /* Arithmetic-coded pictures of more pixels than this fail as soon as their coded data
     stops short of them (iej_arith_end_short; 0: never). Set by the caller after iej_d_new. */
  long long arith_cut_pixels;
  int arith_ended;              /* the arithmetic-coded data stopped giving symbols */
  unsigned arith_ended_row;     /* the row of blocks being read when it did */
  int arith_ended_scan;         /* and the scan (1 for the first) */
  /* Fail as soon as arithmetic-coded data stops giving symbols, whatever the picture's
     size: a decode that only measures how far the data reaches. */
  int stop_at_arith_end;
  char message[JMSG_LENGTH_MAX];
} iej_err;

/* 1 when arithmetic-coded data that stopped giving symbols in scan `scan` at row of blocks
   `row` (of total_rows) falls short of its picture: it ended in the first scan (no scan
   before it covered the picture) before the first half of the picture's rows. A picture cut
   further on shows the rows its data holds and its decoder's fill below them. */
int iej_arith_end_short(int scan, unsigned row, unsigned total_rows);
/* 1 for the markers that may follow a scan's coded data: the end of the image, restarts,
   the tables and headers of a next scan, and application data and comments. */
int iej_marker_ends_scan(int marker);

typedef struct iej_decomp iej_decomp;
typedef struct iej_comp iej_comp;

/* Decompressor; max_memory caps libjpeg's own allocations (0 = no cap). */
iej_decomp* iej_d_new(iej_io io, long max_memory, long max_scans);
void iej_d_free(iej_decomp* d);
/* A new source for the next read (a tables stream first, then the image). */
void iej_d_set_io(iej_decomp* d, iej_io io);
struct jpeg_decompress_struct* iej_d_info(iej_decomp* d);
iej_err* iej_d_err(iej_decomp* d);
int iej_d_keep_markers(iej_decomp* d, int code, unsigned limit);
/* result: JPEG_HEADER_OK, JPEG_HEADER_TABLES_ONLY or JPEG_SUSPENDED. */
int iej_d_read_header(iej_decomp* d, int require_image, int* result);
int iej_d_start(iej_decomp* d);
int iej_d_read_rows(iej_decomp* d, unsigned char** rows, unsigned count, unsigned* read);
/* Finishes, or abandons the rows not read when the caller stopped early. */
int iej_d_finish(iej_decomp* d);

iej_comp* iej_c_new(iej_io io, long max_memory);
void iej_c_free(iej_comp* c);
struct jpeg_compress_struct* iej_c_info(iej_comp* c);
iej_err* iej_c_err(iej_comp* c);
int iej_c_set_defaults(iej_comp* c);
int iej_c_set_colorspace(iej_comp* c, int jcs);
int iej_c_set_quality(iej_comp* c, int quality, int force_baseline);
int iej_c_simple_progression(iej_comp* c);
int iej_c_start(iej_comp* c, int write_all_tables);
int iej_c_write_marker(iej_comp* c, int code, const unsigned char* data, unsigned length);
int iej_c_write_rows(iej_comp* c, unsigned char** rows, unsigned count, unsigned* written);
int iej_c_finish(iej_comp* c);


/* A band of rows decoded by libjpeg (inverse DCT, upsampling, colour conversion: the same
   settings as `like`) while the caller supplies every MCU's quantised coefficients, so
   bands of one picture decode on several threads. fn gets the MCU row and column and the
   MCU's blocks (to be filled whole, in natural order); it returns 0 when it cannot supply them.
   iej_band_open positions at output row first_row (a multiple of the MCU height) and
   gives NULL when the picture is not a single-scan one or libjpeg fails; iej_band_read
   gives 1 when count rows were read and every MCU was supplied without warnings. */
typedef int (*iej_mcu_fn)(void* ctx, unsigned mcu_row, unsigned mcu_col, short (**blocks)[64], int count);
typedef struct iej_band iej_band;
iej_band* iej_band_open(const unsigned char* data, unsigned long size, const struct jpeg_decompress_struct* like,
                        iej_mcu_fn fn, void* ctx, unsigned first_row);
int iej_band_read(iej_band* b, unsigned char** rows, unsigned count);
void iej_band_close(iej_band* b);

#ifdef __cplusplus
}
#endif

#endif
