// kstool pack, list and cat: the resource archive as the engine reads it.
//
// The engine only ever reads archives, so writing one is the tool's job: the
// entries' data back to back from the start of the file, then the table of
// contents, then the 13-byte trailer, every number little-endian and every
// byte of an entry (and of the table) XORed with a key byte of its own.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "kstool.h"
#include "ks_error.h"
#include "ks_io.h"
#include "ks_io_internal.h"
#include "ks_list.h"
#include "ks_mem.h"
#include "ks_str.h"

namespace {

// A key byte that depends only on the text, never 0 (a key of 0 would leave
// the bytes as they are).
u8 kstool_key(const std::string &text) {
  u32 hash = 2166136261u;
  for (unsigned char c : text) hash = (hash ^ c) * 16777619u;
  u8 key = (u8)(hash ^ (hash >> 8) ^ (hash >> 16) ^ (hash >> 24));
  return key ? key : 0x5A;
}

void kstool_put32(std::vector<u8> &out, u32 value) {
  out.push_back((u8)value);
  out.push_back((u8)(value >> 8));
  out.push_back((u8)(value >> 16));
  out.push_back((u8)(value >> 24));
}

// Reads a whole file through the file layer.
bool kstool_file_read(const std::string &engine_path, std::vector<u8> &data) {
  KS_FILE *file = ks_io_fopen(engine_path.c_str(), "rb");
  if (!file) return false;
  bool ok = ks_io_fseek(file, 0, SEEK_END) == 0;
  long size = ok ? ks_io_ftell(file) : -1;
  ok = size >= 0 && size <= 0x7FFFFFFFL;
  if (ok) {
    ks_io_rewind(file);
    data.resize((size_t)size);
    ok = size == 0 || ks_io_fread(data.data(), 1, (size_t)size, file) == (size_t)size;
  }
  ks_io_fclose(file);
  return ok;
}

bool kstool_file_write(const std::string &engine_path, const u8 *data, size_t size) {
  KS_FILE *file = ks_io_fopen(engine_path.c_str(), "wb");
  if (!file) return false;
  bool ok = size == 0 || ks_io_fwrite(data, 1, size, file) == (i32)size;
  if (ks_io_fclose(file) != 0) ok = false;
  return ok;
}

struct KstoolEntry {
  std::string name;  // relative to the packed folder, '\' separators
  std::string source;
};

}  // namespace

int kstool_pack(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: kstool pack ARCHIVE DIR\n");
    return 1;
  }
  namespace fs = std::filesystem;
  const std::string archive = argv[1];
  const fs::path dir = argv[2];
  std::error_code error;
  if (!fs::is_directory(dir, error)) {
    fprintf(stderr, "kstool pack: '%s' is not a folder\n", argv[2]);
    return 1;
  }
  fs::path archive_full = fs::weakly_canonical(fs::absolute(archive, error), error);

  std::vector<KstoolEntry> entries;
  fs::recursive_directory_iterator it(dir, fs::directory_options::follow_directory_symlink, error), end;
  if (error) {
    fprintf(stderr, "kstool pack: cannot read folder '%s': %s\n", argv[2], error.message().c_str());
    return 1;
  }
  for (; it != end; it.increment(error)) {
    if (error) {
      fprintf(stderr, "kstool pack: cannot read folder '%s': %s\n", argv[2], error.message().c_str());
      return 1;
    }
    if (!it->is_regular_file(error)) continue;
    // An archive written into the folder it packs is not packed into itself.
    if (fs::weakly_canonical(it->path(), error) == archive_full) continue;
    std::string relative = fs::relative(it->path(), dir, error).generic_string();
    if (relative.find('\\') != std::string::npos) {
      fprintf(stderr, "kstool pack: '%s' holds '\\', which engine names use as the separator\n", relative.c_str());
      return 1;
    }
    entries.push_back({kstool_engine_path(relative), it->path().string()});
  }
  if (entries.empty()) {
    fprintf(stderr, "kstool pack: '%s' holds no files\n", argv[2]);
    return 1;
  }
  // Fixed order, so that the same folder always gives the same archive.
  std::sort(entries.begin(), entries.end(),
            [](const KstoolEntry &a, const KstoolEntry &b) { return a.name < b.name; });

  if (!kstool_engine_start(nullptr)) {
    fprintf(stderr, "kstool pack: the engine could not start\n");
    kstool_engine_stop();
    return 1;
  }
  std::vector<u8> out;
  std::vector<u8> table;
  std::string all_names;
  int result = 0;
  for (const KstoolEntry &entry : entries) {
    std::vector<u8> data;
    if (!kstool_file_read(kstool_engine_path(entry.source), data)) {
      fprintf(stderr, "kstool pack: cannot read '%s'\n", entry.source.c_str());
      result = 1;
      break;
    }
    if ((u64)out.size() + data.size() > 0xFFFFFFF0ull) {
      fprintf(stderr, "kstool pack: the archive would pass 4 GB\n");
      result = 1;
      break;
    }
    u8 key = kstool_key(entry.name);
    u32 offset = (u32)out.size();
    for (u8 byte : data) out.push_back(byte ^ key);
    // Both names are the same relative path: the engine accepts either.
    for (int n = 0; n < 2; n++) {
      table.insert(table.end(), entry.name.begin(), entry.name.end());
      table.push_back(0);
    }
    kstool_put32(table, offset);
    kstool_put32(table, (u32)data.size());
    kstool_put32(table, 0);
    table.push_back(key);
    all_names += entry.name;
    all_names.push_back('\0');
  }
  if (result == 0) {
    if ((u64)out.size() + table.size() + KS_IO_TRAILER_SIZE > 0xFFFFFFFFull) {
      fprintf(stderr, "kstool pack: the archive would pass 4 GB\n");
      result = 1;
    }
  }
  if (result == 0) {
    u8 table_key = kstool_key(all_names + "table of contents");
    u32 table_offset = (u32)out.size();
    for (u8 byte : table) out.push_back(byte ^ table_key);
    kstool_put32(out, KS_IO_ARCHIVE_MAGIC);
    kstool_put32(out, table_offset);
    kstool_put32(out, (u32)entries.size());
    out.push_back(table_key);
    if (!kstool_file_write(kstool_engine_path(archive), out.data(), out.size())) {
      fprintf(stderr, "kstool pack: cannot write '%s'\n", archive.c_str());
      result = 1;
    }
  }
  kstool_engine_stop();
  return result;
}

int kstool_list(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: kstool list ARCHIVE\n");
    return 1;
  }
  std::string archive = kstool_engine_path(argv[1]);
  if (!kstool_engine_start(archive.c_str()) || !ks_io_toc) {
    fprintf(stderr, "kstool list: '%s' is not a usable resource archive\n", argv[1]);
    kstool_engine_stop();
    return 1;
  }
  for (u32 row = 0; row < ks_io_toc_count; row++) {
    u32 size = 0;
    ks_io_entry_get(row + 1, nullptr, &size, nullptr);
    printf("%s\t%s\t%u\n", ks_io_toc[row].name1, ks_io_toc[row].name2, size);
  }
  kstool_engine_stop();
  return fflush(stdout) == 0 ? 0 : 1;
}

int kstool_cat(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: kstool cat ARCHIVE NAME\n");
    return 1;
  }
  std::string archive = kstool_engine_path(argv[1]);
  if (!kstool_engine_start(archive.c_str()) || !ks_io_toc) {
    fprintf(stderr, "kstool cat: '%s' is not a usable resource archive\n", argv[1]);
    kstool_engine_stop();
    return 1;
  }
  int result = 0;
  KS_FILE *file = ks_io_fopen(argv[2], "rb");
  if (!file || !file->entry) {
    // Only the archive answers: a file of that name on disk is not an entry.
    fprintf(stderr, "kstool cat: '%s' is not in the archive '%s'\n", argv[2], argv[1]);
    result = 1;
  } else {
    static u8 buffer[65536];
    size_t got;
    while ((got = ks_io_fread(buffer, 1, sizeof buffer, file)) > 0) {
      if (fwrite(buffer, 1, got, stdout) != got) {
        fprintf(stderr, "kstool cat: cannot write to standard output\n");
        result = 1;
        break;
      }
    }
  }
  if (file) ks_io_fclose(file);
  kstool_engine_stop();
  if (fflush(stdout) != 0) result = 1;
  return result;
}
