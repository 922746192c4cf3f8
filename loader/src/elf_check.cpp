/*
 * Vets a module file by reading its ELF header and tables with plain reads, so that a damaged or
 * foreign file is refused with a sentence and advice instead of being mapped. The checks run from
 * the outside in: the file's size, the magic, class and byte order, type and machine, then the
 * section table, the program table and the loadable segments. Each stage relies on the ones before
 * it, since fields can only be trusted to have the native layout once class and byte order match,
 * and segments can only be walked once their table is known to fit. The first failure ends the
 * check.
 */
#include "elf_check.h"

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

namespace icv::detail {

namespace {

using Ehdr = ElfW(Ehdr);
using Phdr = ElfW(Phdr);
using Shdr = ElfW(Shdr);

// The e_machine of objects this program can load; 0 where it is not known
// here, and dlopen alone then judges the machine.
#if defined(__x86_64__)
constexpr unsigned kMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr unsigned kMachine = EM_AARCH64;
#elif defined(__i386__)
constexpr unsigned kMachine = EM_386;
#elif defined(__arm__)
constexpr unsigned kMachine = EM_ARM;
#elif defined(__riscv)
constexpr unsigned kMachine = EM_RISCV;
#elif defined(__powerpc64__)
constexpr unsigned kMachine = EM_PPC64;
#elif defined(__s390x__)
constexpr unsigned kMachine = EM_S390;
#else
constexpr unsigned kMachine = 0;
#endif

constexpr unsigned char kNativeClass = __ELF_NATIVE_CLASS == 64 ? ELFCLASS64 : ELFCLASS32;
constexpr unsigned char kNativeData = __BYTE_ORDER == __LITTLE_ENDIAN ? ELFDATA2LSB : ELFDATA2MSB;

constexpr const char* kCutShort =
    "the file is incomplete, perhaps from an interrupted copy or build: build or install it again";
constexpr const char* kNotForHere = "use a module built for this machine";

class File {
public:
    // A failed open leaves fd_ negative, which the caller must test; the destructor then has
    // nothing to close.
    explicit File(const std::filesystem::path& path) : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File() {
        if (fd_ >= 0) close(fd_);
    }
    int fd() const { return fd_; }
    // Reads exactly sizeof(T) bytes at offset.
    template <typename T>
    bool read(std::uint64_t offset, T& out) const {
        // A short read counts as failure, so out is complete whenever this returns true.
        return pread(fd_, &out, sizeof out, static_cast<off_t>(offset)) == static_cast<ssize_t>(sizeof out);
    }

private:
    int fd_;
};

// Whether [offset, offset + count * entry) lies inside a file of size bytes;
// end is set to where the range ends.
bool inside(std::uint64_t offset, std::uint64_t count, std::uint64_t entry, std::uint64_t size, std::uint64_t& end) {
    // The fields come from the file and may hold any value, so both steps are checked for
    // overflow; a wrapped sum could look small enough to fit. With offset 100, count 2 and entry
    // 64, end is 228, which fits a file of 228 bytes but not one of 227.
    std::uint64_t length = 0;
    if (__builtin_mul_overflow(count, entry, &length) || __builtin_add_overflow(offset, length, &end)) {
        end = UINT64_MAX;
        return false;
    }
    return end <= size;
}

const char* type_name(unsigned type) {
    switch (type) {
        case ET_REL: return "a relocatable object file";
        case ET_EXEC: return "an executable";
        case ET_CORE: return "a core dump";
        default: return "of an unknown ELF type";
    }
}

}  // namespace

Status check_elf_shared_object(const std::filesystem::path& file) {
    auto refuse = [&](int code, const std::string& what, const char* advice) {
        return Error{code, "cannot load conversion module " + file.string() + ": " + what + "; " + advice};
    };
    auto cut_short = [&](const std::string& what, std::uint64_t end, std::uint64_t size) {
        return refuse(ENOEXEC,
                      "it is cut short: " + what + " ends at byte " + std::to_string(end) + ", but the file has " +
                          std::to_string(size) + " bytes",
                      kCutShort);
    };

    File f(file);
    struct stat st {};
    if (f.fd() < 0 || fstat(f.fd(), &st) != 0) {
        // Saved first, because building the message may change errno.
        int code = errno;
        return Error{code, "cannot load conversion module " + file.string() + ": " + errno_text(code)};
    }
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size == 0) return refuse(ENOEXEC, "the file is empty", kCutShort);

    Ehdr eh{};
    std::memset(&eh, 0, sizeof eh);
    [[maybe_unused]] ssize_t got = pread(f.fd(), &eh, sizeof eh, 0);
    // Tested before the full header size, so a 10-byte text file is reported as no ELF object,
    // while a 10-byte file that starts with the magic is reported as cut short.
    if (size < SELFMAG || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0) {
        return refuse(ENOEXEC, "it is not an ELF shared object (no ELF header)",
                      "give the file of a conversion module");
    }
    if (size < sizeof eh) return cut_short("the ELF header", sizeof eh, size);
    if (eh.e_ident[EI_CLASS] != kNativeClass) {
        return refuse(ENOEXEC,
                      std::string("it is a ") + (eh.e_ident[EI_CLASS] == ELFCLASS32 ? "32" : "64") +
                          "-bit object, and this program is " + std::to_string(__ELF_NATIVE_CLASS) + "-bit",
                      kNotForHere);
    }
    if (eh.e_ident[EI_DATA] != kNativeData) {
        return refuse(ENOEXEC, "its byte order is not this machine's", kNotForHere);
    }
    if (eh.e_type != ET_DYN) {
        return refuse(ENOEXEC, std::string("it is no shared object but ") + type_name(eh.e_type),
                      "give the file of a conversion module");
    }
    if (kMachine != 0 && eh.e_machine != kMachine) {
        return refuse(ENOEXEC,
                      "it was built for another machine (ELF machine " + std::to_string(eh.e_machine) +
                          ", this one is " + std::to_string(kMachine) + ")",
                      kNotForHere);
    }
    if (eh.e_phnum == 0) return refuse(ENOEXEC, "it has no program headers, so nothing to load", kCutShort);
    // The code below steps through the tables by sizeof(Phdr) and sizeof(Shdr), so other entry
    // sizes would make it read the wrong bytes. The section entry size matters only if there is a
    // section table.
    if (eh.e_phentsize != sizeof(Phdr) || (eh.e_shoff != 0 && eh.e_shentsize != sizeof(Shdr))) {
        return refuse(ENOEXEC, "its ELF header is damaged (wrong table entry sizes)", kCutShort);
    }

    // Past 0xFFFF entries the true counts sit in the first section header.
    std::uint64_t section_count = eh.e_shnum;
    std::uint64_t segment_count = eh.e_phnum;
    std::uint64_t end = 0;
    if (eh.e_shoff != 0) {
        // A count of 0 beside a table offset means the count is stored in entry 0, so at least
        // that one entry must fit before it is read.
        std::uint64_t known = section_count != 0 ? section_count : 1;
        if (!inside(eh.e_shoff, known, sizeof(Shdr), size, end))
            return cut_short("its section header table", end, size);
        Shdr first{};
        if (!f.read(eh.e_shoff, first)) return cut_short("its section header table", end, size);
        if (section_count == 0) section_count = first.sh_size;
        if (segment_count == PN_XNUM) segment_count = first.sh_info;
        // Checked again with the final count. With 64-byte entries, 30 sections at offset 1000 end
        // at byte 2920, so a file of 2900 bytes is refused. Linkers usually put this table last,
        // which makes it the first thing a truncated copy loses.
        if (!inside(eh.e_shoff, section_count, sizeof(Shdr), size, end)) {
            return cut_short("its section header table", end, size);
        }
    }
    if (!inside(eh.e_phoff, segment_count, sizeof(Phdr), size, end)) {
        return cut_short("its program header table", end, size);
    }
    for (std::uint64_t i = 0; i < segment_count; ++i) {
        Phdr ph{};
        // The offset cannot overflow, because the whole table was just found to lie inside the
        // file.
        if (!f.read(eh.e_phoff + i * sizeof(Phdr), ph)) return cut_short("its program header table", end, size);
        if (ph.p_type != PT_LOAD) continue;
        std::uint64_t segment_end = 0;
        // Measured by p_filesz, not p_memsz: memory beyond the file part is zero-filled and needs
        // no bytes in the file.
        if (!inside(ph.p_offset, 1, ph.p_filesz, size, segment_end)) {
            return cut_short("the loadable segment at byte " + std::to_string(ph.p_offset), segment_end, size);
        }
    }
    return {};
}

}  // namespace icv::detail
