/* libjpeg's error exits are longjmps; they are caught here, in C, by the function that
   made the call, and turned into a status. */
#include "imaging/core/codeclib/iejpeg_c.h"

#include <setjmp.h>
#include <stdlib.h>
#include <string.h>

#include <jerror.h>

typedef struct iej_errmgr {
  struct jpeg_error_mgr pub;
  iej_err* state;
  jmp_buf* jump;
} iej_errmgr;

typedef struct iej_src {
  struct jpeg_source_mgr pub;
  iej_io io;
  iej_err* state;
  JOCTET* buffer;
  int at_end;
} iej_src;

typedef struct iej_dst {
  struct jpeg_destination_mgr pub;
  iej_io io;
  iej_err* state;
  JOCTET* buffer;
} iej_dst;

struct iej_decomp {
  struct jpeg_decompress_struct info;
  iej_errmgr errmgr;
  iej_err state;
  jmp_buf jump;
  iej_src src;
  struct jpeg_progress_mgr progress;
  int created;
};

struct iej_comp {
  struct jpeg_compress_struct info;
  iej_errmgr errmgr;
  iej_err state;
  jmp_buf jump;
  iej_dst dst;
  int created;
};

static void iej_error_exit(j_common_ptr cinfo) {
  iej_errmgr* m = (iej_errmgr*)cinfo->err;
  m->state->fatal = 1;
  if (m->state->message[0] == 0) m->pub.format_message(cinfo, m->state->message);
  longjmp(*m->jump, 1);
}

/* Arithmetic-coded data that has stopped giving symbols: the stream ran out inside it, a
   marker that cannot end coded data cut it, or the decoder met a code it cannot read. From
   there on the decoder makes the picture up from zero bits, as the coding's convention for
   the end of a scan has it; that is cheap to claim and dear to decode for a huge picture. */
static void note_arith_end(j_common_ptr cinfo, iej_err* s) {
  j_decompress_ptr d;
  if (!cinfo->is_decompressor || s->arith_ended) return;
  d = (j_decompress_ptr)cinfo;
  if (!d->arith_code) return;
  s->arith_ended = 1;
  s->arith_ended_row = d->input_iMCU_row;
  s->arith_ended_scan = d->input_scan_number;
}

int iej_marker_ends_scan(int m) {
  return m == JPEG_EOI || (m >= 0xD0 && m <= 0xD7) || m == 0xDA || m == 0xC4 || m == 0xCC || m == 0xDB ||
         m == 0xDC || m == 0xDD || m == JPEG_COM || (m >= JPEG_APP0 && m <= JPEG_APP0 + 15);
}

int iej_arith_end_short(int scan, unsigned row, unsigned total_rows) {
  return scan <= 1 && ((unsigned long long)row + 1) * 2 < (unsigned long long)total_rows;
}

static void iej_emit_message(j_common_ptr cinfo, int level) {
  iej_errmgr* m = (iej_errmgr*)cinfo->err;
  if (level < 0) {
    m->state->warnings++;
    m->state->last_warning = m->pub.msg_code;
    if (m->pub.msg_code == JWRN_HIT_MARKER && m->state->eof_seen) m->state->cut_in_scan = 1;
    if (m->pub.msg_code == JWRN_ARITH_BAD_CODE) note_arith_end(cinfo, m->state);
    m->pub.num_warnings++;
  }
}

static void iej_output_message(j_common_ptr cinfo) { (void)cinfo; }

static void iej_init_err(iej_errmgr* m, iej_err* state, jmp_buf* jump) {
  jpeg_std_error(&m->pub);
  m->pub.error_exit = iej_error_exit;
  m->pub.emit_message = iej_emit_message;
  m->pub.output_message = iej_output_message;
  m->state = state;
  m->jump = jump;
}

/* Fails the call with our own text (the error code stays libjpeg's generic one). */
static void iej_fail(j_common_ptr cinfo, const char* text) {
  iej_errmgr* m = (iej_errmgr*)cinfo->err;
  strncpy(m->state->message, text, sizeof m->state->message - 1);
  m->state->message[sizeof m->state->message - 1] = 0;
  iej_error_exit(cinfo);
}

/* ---- source ---- */

static void src_init(j_decompress_ptr cinfo) { (void)cinfo; }

static boolean src_fill(j_decompress_ptr cinfo) {
  iej_src* s = (iej_src*)cinfo->src;
  size_t got = 0;
  if (!s->at_end) {
    if (!s->io.read(s->io.ctx, s->buffer, IEJ_BUFFER_SIZE, &got)) {
      s->state->io_failed = 1;
      iej_fail((j_common_ptr)cinfo, "Read error on the JPEG stream");
    }
  }
  if (got == 0) {
    /* Past the data: libjpeg's own convention, a fake end marker; inside a scan the rows
       that follow come out grey and a warning is counted. */
    s->at_end = 1;
    s->state->eof_seen = 1;
    note_arith_end((j_common_ptr)cinfo, s->state);
    WARNMS(cinfo, JWRN_JPEG_EOF);
    s->buffer[0] = 0xFF;
    s->buffer[1] = JPEG_EOI;
    got = 2;
  }
  s->pub.next_input_byte = s->buffer;
  s->pub.bytes_in_buffer = got;
  return TRUE;
}

static void src_skip(j_decompress_ptr cinfo, long n) {
  iej_src* s = (iej_src*)cinfo->src;
  if (n <= 0) return;
  while ((size_t)n > s->pub.bytes_in_buffer) {
    n -= (long)s->pub.bytes_in_buffer;
    src_fill(cinfo);
    if (s->at_end) return;
  }
  s->pub.next_input_byte += n;
  s->pub.bytes_in_buffer -= (size_t)n;
}

static void src_term(j_decompress_ptr cinfo) { (void)cinfo; }

static void progress_monitor(j_common_ptr cinfo) {
  struct iej_decomp* d = (struct iej_decomp*)cinfo;
  if (d->state.max_scans > 0 && d->info.input_scan_number > d->state.max_scans)
    iej_fail(cinfo, "Too many progressive scans");
  /* A huge arithmetic-coded picture whose data ends long before it (in its first scan,
     before half its rows) is a cut or made-up file: refused there, as a Huffman-coded one
     whose bytes cannot fill it is refused before it starts, instead of decoding the rest
     from nothing. (The readers measure this before they take the picture's storage; this is
     the decoder's own guard.) */
  if (d->info.arith_code && d->info.unread_marker && !iej_marker_ends_scan(d->info.unread_marker))
    note_arith_end(cinfo, &d->state);
  if (d->state.arith_ended && d->state.stop_at_arith_end) iej_fail(cinfo, "Arithmetic-coded data ended");
  if (d->state.arith_ended && d->state.arith_cut_pixels > 0 &&
      (long long)d->info.image_width * (long long)d->info.image_height > d->state.arith_cut_pixels &&
      iej_arith_end_short(d->state.arith_ended_scan, d->state.arith_ended_row, d->info.total_iMCU_rows))
    iej_fail(cinfo, "Arithmetic-coded data ends long before its picture");
}

iej_decomp* iej_d_new(iej_io io, long max_memory, long max_scans) {
  iej_decomp* volatile d = (iej_decomp*)calloc(1, sizeof *d);
  if (!d) return NULL;
  iej_init_err(&d->errmgr, &d->state, &d->jump);
  d->info.err = &d->errmgr.pub;
  d->state.max_scans = max_scans;
  if (setjmp(d->jump)) {
    if (d->created) jpeg_destroy_decompress(&d->info);
    free(d);
    return NULL;
  }
  jpeg_create_decompress(&d->info);
  d->created = 1;
  if (max_memory > 0) d->info.mem->max_memory_to_use = max_memory;
  d->src.buffer = (JOCTET*)(*d->info.mem->alloc_small)((j_common_ptr)&d->info, JPOOL_PERMANENT, IEJ_BUFFER_SIZE);
  d->src.io = io;
  d->src.state = &d->state;
  d->src.pub.init_source = src_init;
  d->src.pub.fill_input_buffer = src_fill;
  d->src.pub.skip_input_data = src_skip;
  d->src.pub.resync_to_restart = jpeg_resync_to_restart;
  d->src.pub.term_source = src_term;
  d->info.src = &d->src.pub;
  d->progress.progress_monitor = progress_monitor;
  d->info.progress = &d->progress;
  return d;
}

void iej_d_free(iej_decomp* d) {
  if (!d) return;
  if (d->created && !setjmp(d->jump)) jpeg_destroy_decompress(&d->info);
  free(d);
}

void iej_d_set_io(iej_decomp* d, iej_io io) {
  d->src.io = io;
  d->src.at_end = 0;
  d->src.pub.next_input_byte = NULL;
  d->src.pub.bytes_in_buffer = 0;
  d->state.eof_seen = 0;
  d->state.arith_ended = 0;
}

struct jpeg_decompress_struct* iej_d_info(iej_decomp* d) { return &d->info; }
iej_err* iej_d_err(iej_decomp* d) { return &d->state; }

int iej_d_keep_markers(iej_decomp* d, int code, unsigned limit) {
  if (setjmp(d->jump)) return 0;
  jpeg_save_markers(&d->info, code, limit);
  return 1;
}

int iej_d_read_header(iej_decomp* d, int require_image, int* result) {
  if (setjmp(d->jump)) return 0;
  *result = jpeg_read_header(&d->info, require_image ? TRUE : FALSE);
  return 1;
}

int iej_d_start(iej_decomp* d) {
  if (setjmp(d->jump)) return 0;
  /* Data cut inside a scan is not an error: libjpeg decodes the rows it has and supplies
     its grey for the rest (cut_in_scan tells), as djpeg shows such a file. */
  jpeg_start_decompress(&d->info);
  return 1;
}

int iej_d_read_rows(iej_decomp* d, unsigned char** rows, unsigned count, unsigned* read) {
  *read = 0;
  if (setjmp(d->jump)) return 0;
  *read = jpeg_read_scanlines(&d->info, rows, count);
  return 1;
}

int iej_d_finish(iej_decomp* d) {
  if (setjmp(d->jump)) return 0;
  /* A caller that wanted fewer rows than the image has ends without reading the rest. */
  if (d->info.global_state != 0 && d->info.output_scanline < d->info.output_height)
    jpeg_abort_decompress(&d->info);
  else
    jpeg_finish_decompress(&d->info);
  return 1;
}

/* ---- destination ---- */

static void dst_init(j_compress_ptr cinfo) {
  iej_dst* s = (iej_dst*)cinfo->dest;
  s->pub.next_output_byte = s->buffer;
  s->pub.free_in_buffer = IEJ_BUFFER_SIZE;
}

static boolean dst_empty(j_compress_ptr cinfo) {
  iej_dst* s = (iej_dst*)cinfo->dest;
  if (!s->io.write(s->io.ctx, s->buffer, IEJ_BUFFER_SIZE)) {
    s->state->io_failed = 1;
    iej_fail((j_common_ptr)cinfo, "Write error on the JPEG stream");
  }
  s->pub.next_output_byte = s->buffer;
  s->pub.free_in_buffer = IEJ_BUFFER_SIZE;
  return TRUE;
}

static void dst_term(j_compress_ptr cinfo) {
  iej_dst* s = (iej_dst*)cinfo->dest;
  size_t n = IEJ_BUFFER_SIZE - s->pub.free_in_buffer;
  if (n > 0 && !s->io.write(s->io.ctx, s->buffer, n)) {
    s->state->io_failed = 1;
    iej_fail((j_common_ptr)cinfo, "Write error on the JPEG stream");
  }
}

iej_comp* iej_c_new(iej_io io, long max_memory) {
  iej_comp* volatile c = (iej_comp*)calloc(1, sizeof *c);
  if (!c) return NULL;
  iej_init_err(&c->errmgr, &c->state, &c->jump);
  c->info.err = &c->errmgr.pub;
  if (setjmp(c->jump)) {
    if (c->created) jpeg_destroy_compress(&c->info);
    free(c);
    return NULL;
  }
  jpeg_create_compress(&c->info);
  c->created = 1;
  if (max_memory > 0) c->info.mem->max_memory_to_use = max_memory;
  c->dst.buffer = (JOCTET*)(*c->info.mem->alloc_small)((j_common_ptr)&c->info, JPOOL_PERMANENT, IEJ_BUFFER_SIZE);
  c->dst.io = io;
  c->dst.state = &c->state;
  c->dst.pub.init_destination = dst_init;
  c->dst.pub.empty_output_buffer = dst_empty;
  c->dst.pub.term_destination = dst_term;
  c->info.dest = &c->dst.pub;
  return c;
}

void iej_c_free(iej_comp* c) {
  if (!c) return;
  if (c->created && !setjmp(c->jump)) jpeg_destroy_compress(&c->info);
  free(c);
}

struct jpeg_compress_struct* iej_c_info(iej_comp* c) { return &c->info; }
iej_err* iej_c_err(iej_comp* c) { return &c->state; }

int iej_c_set_defaults(iej_comp* c) {
  if (setjmp(c->jump)) return 0;
  jpeg_set_defaults(&c->info);
  return 1;
}

int iej_c_set_colorspace(iej_comp* c, int jcs) {
  if (setjmp(c->jump)) return 0;
  jpeg_set_colorspace(&c->info, (J_COLOR_SPACE)jcs);
  return 1;
}

int iej_c_set_quality(iej_comp* c, int quality, int force_baseline) {
  if (setjmp(c->jump)) return 0;
  jpeg_set_quality(&c->info, quality, force_baseline ? TRUE : FALSE);
  return 1;
}

int iej_c_simple_progression(iej_comp* c) {
  if (setjmp(c->jump)) return 0;
  jpeg_simple_progression(&c->info);
  return 1;
}

int iej_c_start(iej_comp* c, int write_all_tables) {
  if (setjmp(c->jump)) return 0;
  jpeg_start_compress(&c->info, write_all_tables ? TRUE : FALSE);
  return 1;
}

int iej_c_write_marker(iej_comp* c, int code, const unsigned char* data, unsigned length) {
  if (setjmp(c->jump)) return 0;
  jpeg_write_marker(&c->info, code, data, length);
  return 1;
}

int iej_c_write_rows(iej_comp* c, unsigned char** rows, unsigned count, unsigned* written) {
  *written = 0;
  if (setjmp(c->jump)) return 0;
  *written = jpeg_write_scanlines(&c->info, rows, count);
  return 1;
}

int iej_c_finish(iej_comp* c) {
  if (setjmp(c->jump)) return 0;
  jpeg_finish_compress(&c->info);
  return 1;
}

/* ---- bands whose entropy decoding is done outside libjpeg ---- */

/* The entropy decoder's method table as libjpeg lays it out (its internal header is not
   installed); only decode_mcu is replaced. */
typedef struct iej_entropy_methods {
  void (*start_pass)(j_decompress_ptr cinfo);
  boolean (*decode_mcu)(j_decompress_ptr cinfo, JBLOCKROW* MCU_data);
  boolean insufficient_data;
} iej_entropy_methods;

struct iej_band {
  struct jpeg_decompress_struct info; /* first: the callback finds the band from cinfo */
  iej_errmgr errmgr;
  iej_err state;
  jmp_buf jump;
  iej_mcu_fn fn;
  void* ctx;
  unsigned row, col;
  int created, failed;
};

static boolean band_decode_mcu(j_decompress_ptr cinfo, JBLOCKROW* data) {
  iej_band* b = (iej_band*)cinfo;
  /* Rows skipped whole are only counted by libjpeg; nothing to decode for them. */
  if (!data) return TRUE;
  if (cinfo->input_iMCU_row != b->row) {
    b->row = cinfo->input_iMCU_row;
    b->col = 0;
  }
  if (!b->fn(b->ctx, b->row, b->col, (short(**)[64])data, cinfo->blocks_in_MCU)) b->failed = 1;
  b->col++;
  return TRUE;
}

iej_band* iej_band_open(const unsigned char* data, unsigned long size, const struct jpeg_decompress_struct* like,
                        iej_mcu_fn fn, void* ctx, unsigned first_row) {
  iej_band* volatile b = (iej_band*)calloc(1, sizeof *b);
  if (!b) return NULL;
  iej_init_err(&b->errmgr, &b->state, &b->jump);
  b->info.err = &b->errmgr.pub;
  b->fn = fn;
  b->ctx = ctx;
  b->row = (unsigned)-1;
  if (setjmp(b->jump)) {
    iej_band_close(b);
    return NULL;
  }
  jpeg_create_decompress(&b->info);
  b->created = 1;
  jpeg_mem_src(&b->info, data, size);
  jpeg_read_header(&b->info, TRUE);
  b->info.out_color_space = like->out_color_space;
  b->info.dct_method = like->dct_method;
  b->info.do_fancy_upsampling = like->do_fancy_upsampling;
  b->info.do_block_smoothing = like->do_block_smoothing;
  b->info.scale_num = like->scale_num;
  b->info.scale_denom = like->scale_denom;
  b->info.quantize_colors = like->quantize_colors;
  b->info.raw_data_out = like->raw_data_out;
  b->info.output_gamma = like->output_gamma;
  jpeg_start_decompress(&b->info);
  /* Rows of the same layout as the decompressor this band stands in for, or none. */
  if (b->info.output_width != like->output_width || b->info.output_height != like->output_height ||
      b->info.output_components != like->output_components || b->info.blocks_in_MCU > D_MAX_BLOCKS_IN_MCU ||
      b->info.buffered_image) {
    iej_band_close(b);
    return NULL;
  }
  ((iej_entropy_methods*)b->info.entropy)->decode_mcu = band_decode_mcu;
  if (first_row > 0 && jpeg_skip_scanlines(&b->info, first_row) != first_row) {
    iej_band_close(b);
    return NULL;
  }
  return b;
}

int iej_band_read(iej_band* b, unsigned char** rows, unsigned count) {
  volatile unsigned done = 0;
  if (setjmp(b->jump)) return 0;
  while (done < count) {
    unsigned n = jpeg_read_scanlines(&b->info, rows + done, count - done);
    if (n == 0) return 0;
    done += n;
  }
  return !b->failed && b->state.warnings == 0;
}

void iej_band_close(iej_band* b) {
  if (!b) return;
  if (b->created && !setjmp(b->jump)) jpeg_destroy_decompress(&b->info);
  free(b);
}
