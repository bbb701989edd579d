/*
 * Pulls the update URL out of an image file's ELF section. readSection opens the file with libelf
 * and rejects files whose section headers or chosen section lie past the end. It returns the raw
 * bytes of the first section with the requested name. GetURLFromImage checks that those bytes
 * start with "zsync|http" and cuts out the second |-separated field.
 */
#include "zov/update_info.h"

#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>

#include "base/system_error.h"

namespace zov {

namespace {

base::Error elfError(const std::string& filePath) {
  // elf_errmsg(-1) describes the most recent libelf error.
  return base::Error::Corrupt("read ELF " + filePath + ": " + elf_errmsg(-1));
}

// The bytes of the first section named `name`, in section-header order; nullopt when none.
base::Result<std::optional<std::string>> readSection(const std::string& filePath,
                                                     const char* name) {
  if (elf_version(EV_CURRENT) == EV_NONE) return std::unexpected(elfError(filePath));
  int fd = open(filePath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(base::SystemError("open", filePath, errno));
  Elf* elf = elf_begin(fd, ELF_C_READ, nullptr);
  // Every return after elf_begin goes through done, which releases the Elf handle and the
  // descriptor.
  auto done = [&](auto result) {
    if (elf) elf_end(elf);
    close(fd);
    return result;
  };
  using R = base::Result<std::optional<std::string>>;
  if (elf == nullptr) return done(R(std::unexpected(elfError(filePath))));
  if (elf_kind(elf) != ELF_K_ELF) {
    return done(
        R(std::unexpected(base::Error::Corrupt("read ELF " + filePath + ": not an ELF file"))));
  }
  size_t names = 0, count = 0;
  if (elf_getshdrstrndx(elf, &names) != 0 || elf_getshdrnum(elf, &count) != 0) {
    return done(R(std::unexpected(elfError(filePath))));
  }
  // libelf reads a cut-off file without complaint; a section table or section past the end of
  // the file means it is not a whole ELF file.
  struct stat st;
  GElf_Ehdr ehdr;
  if (fstat(fd, &st) != 0 || gelf_getehdr(elf, &ehdr) == nullptr) {
    return done(R(std::unexpected(elfError(filePath))));
  }
  auto fileSize = static_cast<uint64_t>(st.st_size);
  auto beyondEnd = [&](uint64_t offset, uint64_t size) {
    // The subtraction form cannot overflow the way offset + size could. For a 1000-byte file,
    // offset 900 with size 200 is beyond the end because 200 > 100.
    return offset > fileSize || size > fileSize - offset;
  };
  // e_shnum is 0 under extended numbering, and then the count reported by libelf is the real one.
  uint64_t headers = std::max<uint64_t>(count, ehdr.e_shnum);
  if (headers > 0 && beyondEnd(ehdr.e_shoff, headers * ehdr.e_shentsize)) {
    return done(R(std::unexpected(base::Error::Corrupt(
        "read ELF " + filePath + ": section headers beyond the end of the file"))));
  }
  for (Elf_Scn* scn = elf_nextscn(elf, nullptr); scn != nullptr; scn = elf_nextscn(elf, scn)) {
    GElf_Shdr header;
    if (gelf_getshdr(scn, &header) == nullptr) return done(R(std::unexpected(elfError(filePath))));
    const char* sectionName = elf_strptr(elf, names, header.sh_name);
    // Sections whose names cannot be resolved are skipped rather than treated as errors.
    if (sectionName == nullptr || std::strcmp(sectionName, name) != 0) continue;
    std::string bytes;
    // A NOBITS section has no bytes in the file and yields an empty string.
    if (header.sh_type != SHT_NOBITS) {
      if (beyondEnd(header.sh_offset, header.sh_size)) {
        return done(R(std::unexpected(base::Error::Corrupt("read ELF " + filePath + ": section " +
                                                           name + " beyond the end of the file"))));
      }
      (void)elf_errno();  // clears an earlier error so the check below sees only this read
      // Raw data gives the bytes as stored, without libelf's type conversion.
      if (Elf_Data* data = elf_rawdata(scn, nullptr); data != nullptr && data->d_buf != nullptr) {
        bytes.assign(static_cast<const char*>(data->d_buf), data->d_size);
      }
      if (int e = elf_errno(); e != 0) {
        return done(R(
            std::unexpected(base::Error::Corrupt("read ELF " + filePath + ": " + elf_errmsg(e)))));
      }
    }
    // The first match returns, so later sections with the same name are ignored.
    return done(R(std::move(bytes)));
  }
  return done(R(std::nullopt));
}

}  // namespace

base::Result<std::string> GetURLFromImage(const std::string& filePath) {
  base::Result<std::optional<std::string>> section = readSection(filePath, ".upd_info");
  if (!section) return std::unexpected(section.error());
  if (!*section)
    return std::unexpected(base::Error::NotFound("No .upd_info section in target file header"));
  std::string_view text = **section;
  // Ten is the length of "zsync|http", so "zsync|http" alone passes and yields the URL "http".
  if (text.size() < 10 || !text.starts_with("zsync|http")) {
    return std::unexpected(base::Error::Corrupt("Update URL not in zsync format"));
  }
  // The first '|' is the one after "zsync". The URL runs from there to the next '|' or to the end.
  std::string_view url = text.substr(text.find('|') + 1);
  url = url.substr(0, url.find('|'));
  // Only NULs at either end are trimmed; a NUL between other bytes stays part of the URL.
  size_t first = url.find_first_not_of('\0');
  if (first == std::string_view::npos) return std::string();
  size_t last = url.find_last_not_of('\0');
  return std::string(url.substr(first, last - first + 1));
}

}  // namespace zov
