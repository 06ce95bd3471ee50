// PNG reader: chunks in file order, the image data inflated with zlib, the
// row filters and Adam7 interlacing undone. Pixels keep the file's own sample
// layout; depth, gamma and transparency are left to the caller.
#include <zlib.h>

#include <cstring>

#include "ks_bit.h"
#include "ks_io.h"
#include "ks_mem.h"

namespace {

typedef struct PNG_CHUNK {
  u32 length;
  u8 type[4];
  u8 *data;  // `length` bytes, memory-manager block (NULL when empty)
  u32 crc;   // kept, never compared
} PNG_CHUNK;

typedef struct PNG_IHDR {
  u32 width;
  u32 height;
  u8 bit_depth;
  u8 color_type;
  u8 compression;
  u8 filter_method;
  u8 interlace;
} PNG_IHDR;

typedef struct PNG_IMAGE {
  u16 width;
  u16 height;
  u8 *pixels;
  i16 bit_depth;
  i16 bits_per_pixel;  // bit depth x channels
  i16 filter_bytes;    // how far Sub, Average and Paeth reach back
  u32 row_bytes;
  u8 color_type;
} PNG_IMAGE;

// The inflated image data: one growing block. `limit` is what the image can
// use; whatever the stream holds beyond it is never stored.
typedef struct PNG_INFLATED {
  u8 *data;
  u32 size;
  u32 capacity;
  u32 limit;
} PNG_INFLATED;

const u8 png_signature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

// The largest image whose sizes fit the bitmap record.
const u32 png_max_side = 32767;

// Adam7: first row, row step, first column, column step and column mask.
struct PNG_PASS {
  u8 row0, row_step, col0, col_step, mask;
};
const PNG_PASS png_passes[7] = {
    {0, 8, 0, 8, 0x01}, {0, 8, 4, 8, 0x10}, {4, 8, 0, 4, 0x11}, {0, 4, 2, 4, 0x44},
    {2, 4, 0, 2, 0x55}, {0, 2, 1, 2, 0xAA}, {1, 2, 0, 1, 0xFF},
};

u32 png_be32(const u8 *p) { return ((u32)p[0] << 24) | ((u32)p[1] << 16) | ((u32)p[2] << 8) | p[3]; }

voidpf png_zcalloc(voidpf, uInt items, uInt size) { return ks_mem_calloc(items, size); }
void png_zcfree(voidpf, voidpf pointer) { ks_mem_free(pointer); }

i32 png_channels(u8 color_type) {
  switch (color_type) {
    case 0: return 1;
    case 2: return 3;
    case 3: return 1;
    case 4: return 2;
    case 6: return 4;
    default: return 0;
  }
}

// Only the pairs the format defines; any other depth would make the row
// arithmetic below describe pixels that do not exist.
bool png_depth_allowed(u8 color_type, u8 depth) {
  switch (color_type) {
    case 0: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2:
    case 4:
    case 6: return depth == 8 || depth == 16;
    default: return false;
  }
}

u32 png_row_bytes(u32 bits_per_pixel, u32 width) { return (u32)(((u64)bits_per_pixel * width + 7) / 8); }

// Bytes of filtered data (filter byte included) the whole image takes.
u64 png_data_bytes(const PNG_IHDR *h) {
  u32 bpp = (u32)h->bit_depth * (u32)png_channels(h->color_type);
  if (h->interlace == 0) return (u64)h->height * ((u64)png_row_bytes(bpp, h->width) + 1);
  u64 total = 0;
  for (const PNG_PASS &p : png_passes) {
    if (h->width <= p.col0 || h->height <= p.row0) continue;
    u32 w = (h->width - p.col0 + p.col_step - 1) / p.col_step;
    u32 rows = (h->height - p.row0 + p.row_step - 1) / p.row_step;
    total += (u64)rows * ((u64)png_row_bytes(bpp, w) + 1);
  }
  return total;
}

bool png_check_signature(KS_FILE *file) {
  u8 bytes[8];
  if (ks_io_fread(bytes, 1, 8, file) != 8) return false;
  return memcmp(bytes, png_signature, 8) == 0;
}

void png_free_chunk(PNG_CHUNK *chunk) {
  if (!chunk) return;
  if (chunk->data) ks_mem_free(chunk->data);
  ks_mem_free(chunk);
}

// One chunk, or NULL when it cannot be read whole. `left` is what the file
// holds from here on, so a length pointing past the end allocates nothing.
PNG_CHUNK *png_read_chunk(KS_FILE *file, u64 *left) {
  u8 head[8];
  if (*left < 12 || ks_io_fread(head, 1, 8, file) != 8) return nullptr;
  u32 length = png_be32(head);
  if ((u64)length + 12 > *left) return nullptr;
  PNG_CHUNK *chunk = (PNG_CHUNK *)ks_mem_calloc(1, sizeof(PNG_CHUNK));
  if (!chunk) return nullptr;
  chunk->length = length;
  memcpy(chunk->type, head + 4, 4);
  if (length) {
    chunk->data = (u8 *)ks_mem_malloc(length);
    if (!chunk->data || ks_io_fread(chunk->data, 1, length, file) != length) {
      png_free_chunk(chunk);
      return nullptr;
    }
  }
  u8 crc[4];
  if (ks_io_fread(crc, 1, 4, file) != 4) {
    png_free_chunk(chunk);
    return nullptr;
  }
  chunk->crc = png_be32(crc);
  *left -= (u64)length + 12;
  return chunk;
}

// Copies the header; false for anything that describes no image we can hold.
bool png_read_ihdr(const PNG_CHUNK *chunk, PNG_IHDR *ihdr) {
  if (chunk->length != 13) return false;
  const u8 *d = chunk->data;
  ihdr->width = png_be32(d);
  ihdr->height = png_be32(d + 4);
  ihdr->bit_depth = d[8];
  ihdr->color_type = d[9];
  ihdr->compression = d[10];
  ihdr->filter_method = d[11];
  ihdr->interlace = d[12];
  if (ihdr->width < 1 || ihdr->width > png_max_side || ihdr->height < 1 || ihdr->height > png_max_side)
    return false;
  if (!png_depth_allowed(ihdr->color_type, ihdr->bit_depth)) return false;
  if (ihdr->interlace > 1) return false;
  // Block sizes of the memory manager are 32-bit.
  return png_data_bytes(ihdr) < 0xFFFF0000u;
}

// Inflates one IDAT onto the end of the data held; the stream runs on across
// chunks. The block grows by doubling up to the image's need.
void png_inflate(const PNG_CHUNK *chunk, z_stream *stream, PNG_INFLATED *out) {
  stream->next_in = chunk->data;
  stream->avail_in = chunk->length;
  while (stream->avail_in > 0 && out->size < out->limit) {
    if (out->size == out->capacity) {
      u64 grown = out->capacity ? (u64)out->capacity * 2 : 16384;
      if (grown > out->limit) grown = out->limit;
      u8 *data = (u8 *)ks_mem_realloc(out->data, (u32)grown);
      if (!data) return;
      out->data = data;
      out->capacity = (u32)grown;
    }
    u32 room = out->capacity - out->size;
    stream->next_out = out->data + out->size;
    stream->avail_out = room;
    inflate(stream, Z_NO_FLUSH);
    u32 written = room - stream->avail_out;
    out->size += written;
    if (written < room) return;  // input used up, stream ended or damaged
  }
}

u8 png_paeth(u8 a, u8 b, u8 c) {
  i32 p = (i32)a + b - c;
  i32 pa = p > a ? p - a : a - p;
  i32 pb = p > b ? p - b : b - p;
  i32 pc = p > c ? p - c : c - p;
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// Paeth with the neighbours' distances computed directly, which the compiler
// turns into selects without branches.
inline u8 png_paeth_fast(i32 a, i32 b, i32 c) {
  i32 pa = b - c;
  i32 pb = a - c;
  i32 pc = pa + pb;
  pa = pa < 0 ? -pa : pa;
  pb = pb < 0 ? -pb : pb;
  pc = pc < 0 ? -pc : pc;
  i32 r = (pb < pa) ? b : a;
  i32 rp = (pb < pa) ? pb : pa;
  return (u8)((pc < rp) ? c : r);
}

// The filters that reach back, unrolled for each pixel width so that the
// channels of one pixel run side by side. Rows of 8 bits a pixel and more
// hold whole pixels, so a row is never shorter than its reach.
template <int N>
void png_unfilter_back(u8 type, u8 *row, u32 rb, const u8 *prev) {
  if (type == 1) {
    for (u32 i = N; i < rb; i++) row[i] = (u8)(row[i] + row[i - N]);
  } else if (type == 3) {
    if (!prev) {
      for (u32 i = N; i < rb; i++) row[i] = (u8)(row[i] + (row[i - N] >> 1));
      return;
    }
    for (u32 i = 0; i < (u32)N; i++) row[i] = (u8)(row[i] + (prev[i] >> 1));
    for (u32 i = N; i < rb; i++) row[i] = (u8)(row[i] + (((u32)row[i - N] + prev[i]) >> 1));
  } else if (type == 4) {
    if (!prev) {
      for (u32 i = N; i < rb; i++) row[i] = (u8)(row[i] + row[i - N]);
      return;
    }
    for (u32 i = 0; i < (u32)N; i++) row[i] = (u8)(row[i] + prev[i]);
    u8 *r = row + N;
    const u8 *up = prev + N;
    u8 left[N], upper_left[N];
    for (int k = 0; k < N; k++) {
      left[k] = row[k];
      upper_left[k] = prev[k];
    }
    for (u32 i = N; i < rb; i += N, r += N, up += N) {
      for (int k = 0; k < N; k++) {
        u8 b = up[k];
        u8 v = (u8)(r[k] + png_paeth_fast(left[k], b, upper_left[k]));
        r[k] = v;
        left[k] = v;
        upper_left[k] = b;
      }
    }
  }
}

void png_unfilter_row(u8 type, u8 *row, u32 rb, const u8 *prev, i32 n) {
  switch (type) {
    case 0: return;
    case 2:
      if (prev)
        for (u32 i = 0; i < rb; i++) row[i] = (u8)(row[i] + prev[i]);
      return;
    case 1:
    case 3:
    case 4: break;
    default: return;  // unknown filter types leave the row as it is
  }
  switch (n) {
    case 1: png_unfilter_back<1>(type, row, rb, prev); return;
    case 2: png_unfilter_back<2>(type, row, rb, prev); return;
    case 3: png_unfilter_back<3>(type, row, rb, prev); return;
    case 4: png_unfilter_back<4>(type, row, rb, prev); return;
    case 6: png_unfilter_back<6>(type, row, rb, prev); return;
    case 8: png_unfilter_back<8>(type, row, rb, prev); return;
    default: break;
  }
  // Any other reach, byte by byte as the filters are defined.
  for (u32 i = 0; i < rb; i++) {
    i32 a = i >= (u32)n ? row[i - n] : 0;
    i32 b = prev ? prev[i] : 0;
    i32 c = (prev && i >= (u32)n) ? prev[i - n] : 0;
    if (type == 1) row[i] = (u8)(row[i] + a);
    else if (type == 3) row[i] = (u8)(row[i] + (a + b) / 2);
    else row[i] = (u8)(row[i] + png_paeth((u8)a, (u8)b, (u8)c));
  }
}

// Spreads one pass row into its image row: the next pass pixel goes to each
// column x whose bit (1 << (x mod 8)) is set in the mask.
void png_expand_row(i32 bits_per_pixel, u8 *image_row, const u8 *pass_row, u32 image_width, u8 mask) {
  if (bits_per_pixel >= 8) {
    u32 bytes = (u32)bits_per_pixel / 8;
    u32 k = 0;
    for (u32 x = 0; x < image_width; x++) {
      if (!(mask & (1u << (x & 7)))) continue;
      memcpy(image_row + (size_t)x * bytes, pass_row + (size_t)k * bytes, bytes);
      k++;
    }
    return;
  }
  u32 bpp = (u32)bits_per_pixel;
  u32 per_byte = 8 / bpp;
  u32 pixel_mask = (1u << bpp) - 1;
  u32 k = 0;
  for (u32 x = 0; x < image_width; x++) {
    if (!(mask & (1u << (x & 7)))) continue;
    u32 src_shift = 8 - bpp * (k % per_byte + 1);
    u32 value = (pass_row[k / per_byte] >> src_shift) & pixel_mask;
    u32 dst_shift = 8 - bpp * (x % per_byte + 1);
    u8 *d = image_row + x / per_byte;
    *d = (u8)((*d & ~(pixel_mask << dst_shift)) | (value << dst_shift));
    k++;
  }
}

// The pixel block of the image, or NULL when the interlace method is unknown,
// rows are missing from the data or memory fails.
u8 *png_decode_image(u8 interlace, const PNG_INFLATED *data, PNG_IMAGE *image) {
  if (interlace > 1) return nullptr;
  u32 rb = image->row_bytes;
  u64 block = (u64)image->height * rb;
  if (block == 0 || block > 0xFFFFFFFFu) return nullptr;
  PNG_IHDR shape = {image->width, image->height, (u8)image->bit_depth, image->color_type, 0, 0, interlace};
  if ((u64)data->size < png_data_bytes(&shape)) return nullptr;
  const u8 *in = data->data;

  if (interlace == 0) {
    u8 *pixels = (u8 *)ks_mem_malloc((u32)block);
    if (!pixels) return nullptr;
    const u8 *prev = nullptr;
    for (u32 y = 0; y < image->height; y++) {
      u8 *row = pixels + (size_t)y * rb;
      u8 type = *in++;
      memcpy(row, in, rb);
      in += rb;
      png_unfilter_row(type, row, rb, prev, image->filter_bytes);
      prev = row;
    }
    return pixels;
  }

  // Adam7: every pixel belongs to exactly one pass, but the unused low bits of
  // a sub-byte row's last byte belong to none, so the block starts zeroed.
  u8 *pixels = (u8 *)ks_mem_calloc(1, (u32)block);
  u8 *scratch = (u8 *)ks_mem_malloc(rb * 2);
  if (!pixels || !scratch) {
    if (pixels) ks_mem_free(pixels);
    if (scratch) ks_mem_free(scratch);
    return nullptr;
  }
  for (const PNG_PASS &p : png_passes) {
    if (image->width <= p.col0 || image->height <= p.row0) continue;
    u32 pass_w = (image->width - p.col0 + p.col_step - 1) / p.col_step;
    u32 pass_rb = png_row_bytes((u32)image->bits_per_pixel, pass_w);
    if (pass_rb == 0) continue;
    u8 *rows[2] = {scratch, scratch + rb};
    const u8 *prev = nullptr;
    u32 which = 0;
    for (u32 y = p.row0; y < image->height; y += p.row_step) {
      u8 *row = rows[which];
      u8 type = *in++;
      memcpy(row, in, pass_rb);
      in += pass_rb;
      png_unfilter_row(type, row, pass_rb, prev, image->filter_bytes);
      png_expand_row(image->bits_per_pixel, pixels + (size_t)y * rb, row, image->width, p.mask);
      prev = row;
      which ^= 1;
    }
  }
  ks_mem_free(scratch);
  return pixels;
}

}  // namespace

i32 ks_bit_load_png(KS_BITMAP *bmp, const char *name, u32 options) {
  if (!bmp) return 0;
  memset(bmp, 0, sizeof *bmp);
  if (!name) return 0;
  KS_FILE *file = ks_io_fopen(name, "rb");
  if (!file) return 0;
  if (!png_check_signature(file)) {
    ks_io_fclose(file);
    return 0;
  }
  // What the file holds past the signature bounds every chunk length.
  u64 left = 0;
  long here = ks_io_ftell(file);
  if (here >= 0 && ks_io_fseek(file, 0, SEEK_END) == 0) {
    long end = ks_io_ftell(file);
    if (end > here) left = (u64)(end - here);
  }
  if (ks_io_fseek(file, (i32)here, SEEK_SET) != 0) left = 0;

  z_stream stream;
  memset(&stream, 0, sizeof stream);
  stream.zalloc = png_zcalloc;
  stream.zfree = png_zcfree;
  if (inflateInit(&stream) != Z_OK) {
    ks_io_fclose(file);
    return 0;
  }

  PNG_IHDR ihdr;
  memset(&ihdr, 0, sizeof ihdr);
  bool have_ihdr = false;
  bool refused = false;
  KS_PALETTE *palette = nullptr;
  PNG_INFLATED data = {nullptr, 0, 0, 0};

  while (!ks_io_feof(file)) {
    PNG_CHUNK *chunk = png_read_chunk(file, &left);
    if (!chunk) break;
    bool end = false;
    if (!memcmp(chunk->type, "IHDR", 4)) {
      if (png_read_ihdr(chunk, &ihdr)) {
        have_ihdr = true;
        u64 need = png_data_bytes(&ihdr);
        // Data already held beyond a new header's need stays unused.
        data.limit = need > data.size ? (u32)need : data.size;
      } else {
        refused = true;
      }
    } else if (!memcmp(chunk->type, "PLTE", 4)) {
      if ((options & KS_BIT_LOAD_PALETTE) && have_ihdr && ihdr.color_type == 3) {
        if (chunk->length < 3 || chunk->length > 768 || chunk->length % 3 != 0) {
          refused = true;
        } else {
          if (palette) ks_pal_free(palette);  // a repeated PLTE replaces the first
          palette = ks_pal_alloc(nullptr, (i32)(chunk->length / 3), KS_PAL_RGB);
          if (!palette) refused = true;
          else memcpy(palette->color, chunk->data, chunk->length);
        }
      }
    } else if (!memcmp(chunk->type, "IDAT", 4)) {
      // Before a header there is no size to hold the data to.
      if (have_ihdr) png_inflate(chunk, &stream, &data);
    } else if (!memcmp(chunk->type, "IEND", 4)) {
      end = true;
    }
    png_free_chunk(chunk);
    if (end || refused) break;
  }
  inflateEnd(&stream);
  ks_io_fclose(file);

  if (refused || !have_ihdr || data.size == 0 || ihdr.filter_method != 0 ||
      png_channels(ihdr.color_type) == 0 || (ihdr.color_type == 3 && !palette && (options & KS_BIT_LOAD_PALETTE))) {
    if (palette) ks_pal_free(palette);
    if (data.data) ks_mem_free(data.data);
    return 0;
  }

  PNG_IMAGE image;
  image.width = (u16)ihdr.width;
  image.height = (u16)ihdr.height;
  image.pixels = nullptr;
  image.bit_depth = ihdr.bit_depth;
  image.bits_per_pixel = (i16)(ihdr.bit_depth * png_channels(ihdr.color_type));
  image.filter_bytes = (i16)((image.bits_per_pixel + 7) / 8);
  image.row_bytes = png_row_bytes((u32)image.bits_per_pixel, ihdr.width);
  image.color_type = ihdr.color_type;
  image.pixels = png_decode_image(ihdr.interlace, &data, &image);
  ks_mem_free(data.data);
  if (!image.pixels) {
    if (palette) ks_pal_free(palette);
    return 0;
  }

  bmp->pixels = image.pixels;
  bmp->w = (i16)image.width;
  bmp->h = (i16)image.height;
  bmp->bpp = image.bits_per_pixel;
  if (palette) {
    bmp->palette = palette;
  } else if ((options & KS_BIT_LOAD_PALETTE) && (bmp->bpp == 4 || bmp->bpp == 8)) {
    bmp->flags |= KS_BITMAP_GRAYSCALE;
    bmp->palette = ks_pal_grayscale_get(bmp->bpp == 4 ? 16 : 256);
  }
  return 1;
}
