#include "codec.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

namespace icvpy {

namespace {

namespace bits = icv::behavior;

// Below this the GIL is kept: taking it back costs more than a small
// conversion.
constexpr std::size_t kReleaseGil = 64 * 1024;
// Up to this many bytes of units a decoding writes into the str it returns.
// Beyond, into the caller's buffer and then copied: a str allocated at its
// bound and shrunk is fresh memory for every call, and faulting its pages
// in costs more than the copy.
constexpr std::size_t kStrDirect = 1024 * 1024;
// The encoder converts this much at a time, so that a piece in which a
// character fails is converted again in small steps at little cost.
constexpr std::size_t kSlice = 64 * 1024;
constexpr std::size_t kFirstSliceAfterTrouble = 512;
// Enough room for anything a module writes for one character.
constexpr std::size_t kCharRoom = 256;
// An illegal sequence is measured within this many bytes, as icvconv does.
constexpr std::size_t kMaxSequence = 16;
constexpr char kBom[] = "\xEF\xBB\xBF";
constexpr const char* kIllegal = "illegal multibyte sequence";
constexpr const char* kIncomplete = "incomplete multibyte sequence";

[[noreturn]] void module_failed(const std::string& codec, const char* what, int code) {
    throw std::runtime_error("the " + codec + " conversion module failed " + what + ": " + icv::errno_text(code) +
                             "; the module or its installation is faulty");
}

void set_behavior(icv::Conversion& conv, std::uint32_t word, const std::string& codec) {
    if (icv::Status s = conv.set_behavior(word); !s) module_failed(codec, "to take a behaviour word", s.error().code);
}

// Converts in into out until in is used up or bad input stops it.
icv::Step pump(icv::Conversion& conv, std::span<const char> in, Output& out) {
    icv::Step total;
    for (;;) {
        icv::Step s = conv.convert(in.subspan(total.consumed), out.room());
        total.consumed += s.consumed;
        total.written += s.written;
        out.add(s.written);
        if (s.error == E2BIG) {
            out.grow();
            continue;
        }
        total.error = s.error;
        total.non_identical = s.non_identical;
        return total;
    }
}

// Writes what conv holds back into out, and resets it.
void drain(icv::Conversion& conv, Output& out, const std::string& codec) {
    for (;;) {
        icv::Step s = conv.flush(out.room());
        out.add(s.written);
        if (s.ok()) return;
        if (s.error != E2BIG) module_failed(codec, "to write what it held", s.error);
        out.grow();
    }
}

// Calls an error handler as Python's own codecs do: one exception object
// for the whole call, its position moved for each error.
class Handler {
public:
    Handler(const ErrorMode& mode, PyObject* exc_type, const std::string& codec)
        : mode_(mode), type_(exc_type), codec_(codec) {}

    // The replacement for [start, end) of object (length units long) and
    // where to go on.
    std::pair<py::object, std::size_t> call(py::handle object, std::size_t length, std::size_t start, std::size_t end,
                                            const char* reason) {
        if (!handler_) handler_ = py::reinterpret_steal<py::object>(PyCodec_LookupError(mode_.name.c_str()));
        if (!handler_) throw py::error_already_set();
        if (!exc_ || exc_reason_ != reason) {
            exc_ = py::reinterpret_borrow<py::object>(type_)(codec_, object, start, end, reason);
            exc_reason_ = reason;
        } else {
            exc_.attr("start") = start;
            exc_.attr("end") = end;
        }
        py::object result = handler_(exc_);
        const bool decoding = type_ == PyExc_UnicodeDecodeError;
        if (!PyTuple_Check(result.ptr()) || PyTuple_GET_SIZE(result.ptr()) != 2 ||
            !(PyUnicode_Check(PyTuple_GET_ITEM(result.ptr(), 0)) ||
              (!decoding && PyBytes_Check(PyTuple_GET_ITEM(result.ptr(), 0)))) ||
            !PyLong_Check(PyTuple_GET_ITEM(result.ptr(), 1))) {
            throw py::type_error(decoding ? "decoding error handler must return (str, int) tuple"
                                          : "encoding error handler must return (str/bytes, int) tuple");
        }
        Py_ssize_t pos = PyLong_AsSsize_t(PyTuple_GET_ITEM(result.ptr(), 1));
        if (pos == -1 && PyErr_Occurred()) throw py::error_already_set();
        if (pos < 0) pos += static_cast<Py_ssize_t>(length);
        if (pos < 0 || static_cast<std::size_t>(pos) > length) {
            throw py::index_error("position " + std::to_string(pos) + " from error handler out of bounds");
        }
        return {py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(result.ptr(), 0)), static_cast<std::size_t>(pos)};
    }

    // Raises the exception of the last call.
    [[noreturn]] void raise() {
        PyErr_SetObject(type_, exc_.ptr());
        throw py::error_already_set();
    }

private:
    const ErrorMode& mode_;
    PyObject* type_;
    const std::string& codec_;
    py::object handler_;
    py::object exc_;
    const char* exc_reason_ = nullptr;
};

// Character offsets of byte offsets in the text a module reads: UCS-2LE,
// two bytes a character, or UTF-8 (lone surrogates written as UTF-8 too),
// counted on from the last one asked.
class CharIndex {
public:
    CharIndex(const char* text, std::size_t size, Form form)
        : u_(reinterpret_cast<const unsigned char*>(text)), n_(size), ucs2_(form == Form::ucs2) {}

    // Both at the start of a character: the cursor moves a character at a time.
    std::size_t char_at(std::size_t byte) {
        if (ucs2_) return byte / 2;
        move([&] { return byte_ < byte; }, [&] { return byte_ > byte; });
        return chars_;
    }
    std::size_t byte_at(std::size_t chr) {
        if (ucs2_) return 2 * chr;
        move([&] { return chars_ < chr; }, [&] { return chars_ > chr; });
        return byte_;
    }
    // The end of the character that starts at byte (or that byte is in).
    std::size_t next(std::size_t byte) const {
        if (ucs2_) return byte / 2 * 2 + 2;
        do ++byte;
        while (byte < n_ && !lead(byte));
        return byte;
    }
    // The first byte-order mark at or after from, before to; to when none:
    // memchr for its rarest byte, which is quick, then the rest (U+FEFF in
    // UCS-2LE is FF FE; FF begins the common fullwidth forms).
    std::size_t bom(std::size_t from, std::size_t to) const {
        const std::size_t skip = ucs2_ ? 1 : 0;  // where the byte searched for lies in the mark
        const unsigned char key = ucs2_ ? 0xFE : 0xEF;
        for (std::size_t at = from + skip; at < to;) {
            const void* hit = std::memchr(u_ + at, key, to - at);
            if (hit == nullptr) break;
            at = static_cast<const unsigned char*>(hit) - u_;
            const std::size_t start = at - skip;
            if (ucs2_ ? start % 2 == 0 && u_[start] == 0xFF
                      : to - at >= 3 && u_[at + 1] == 0xBB && u_[at + 2] == 0xBF) {
                return start;
            }
            ++at;
        }
        return to;
    }

private:
    template <typename Forward, typename Back>
    void move(Forward forward, Back back) {
        while (byte_ < n_ && forward()) {
            byte_ = next(byte_);
            ++chars_;
        }
        while (byte_ > 0 && back()) {
            do --byte_;
            while (byte_ > 0 && !lead(byte_));
            --chars_;
        }
    }
    bool lead(std::size_t i) const { return (u_[i] & 0xC0) != 0x80; }
    const unsigned char* u_;
    std::size_t n_;
    bool ucs2_;
    std::size_t byte_ = 0;
    std::size_t chars_ = 0;
};

// Whether the UCS-2LE units written from mark on hold a "?": memchr for
// its low byte, which is quick, then whether it begins a unit.
bool holds_question_mark(const Output& out, std::size_t mark) {
    const char* p = out.data() + mark;
    const char* end = out.data() + out.used();
    while (p < end) {
        const void* hit = std::memchr(p, '?', end - p);
        if (hit == nullptr) return false;
        const char* at = static_cast<const char*>(hit);
        if ((at - out.data() - mark) % 2 == 0 && at + 1 < end && at[1] == 0) return true;
        p = at + 1;
    }
    return false;
}

py::object text_of(const Output& out, Form form, bool restore_hex) {
    PyObject* s = form == Form::ucs2 ? PyUnicode_FromKindAndData(PyUnicode_2BYTE_KIND, out.data(),
                                                                 static_cast<Py_ssize_t>(out.used() / 2))
                                     : PyUnicode_DecodeUTF8(out.data(), static_cast<Py_ssize_t>(out.used()),
                                                            restore_hex ? "surrogateescape" : "strict");
    if (s == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(s);
}

py::str joined(std::vector<py::object>& pieces) {
    if (pieces.size() == 1) return py::reinterpret_borrow<py::str>(pieces[0]);
    py::list list(pieces.size());
    for (std::size_t i = 0; i < pieces.size(); ++i) list[i] = pieces[i];
    return py::str("").attr("join")(list);
}

}  // namespace

Output::Output(std::size_t capacity) : owned_(new char[capacity]), data_(owned_.get()), capacity_(capacity) {}

void Output::reserve(std::size_t more) {
    if (capacity_ - used_ >= more) return;
    std::size_t capacity = std::max(2 * capacity_, used_ + more);
    data_ = reallocate(capacity);
    capacity_ = capacity;
}

char* Output::reallocate(std::size_t capacity) {
    std::unique_ptr<char[]> data(new char[capacity]);
    std::memcpy(data.get(), data_, used_);
    owned_ = std::move(data);
    return owned_.get();
}

void Output::append(std::span<const char> bytes) {
    reserve(bytes.size());
    std::memcpy(data_ + used_, bytes.data(), bytes.size());
    used_ += bytes.size();
}

namespace {

PyObject* new_bytes(std::size_t size) {
    PyObject* b = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size));
    if (b == nullptr) throw py::error_already_set();
    return b;
}

PyObject* new_units(std::size_t bytes) {
    PyObject* s = PyUnicode_New(static_cast<Py_ssize_t>(bytes / 2), 0xFFFF);
    if (s == nullptr) throw py::error_already_set();
    return s;
}

}  // namespace

StrOutput::StrOutput(std::size_t capacity) : StrOutput(new_units(capacity), capacity / 2 * 2) {}

StrOutput::StrOutput(PyObject* str, std::size_t capacity)
    : Output(static_cast<char*>(PyUnicode_DATA(str)), capacity), str_(str) {}

char* StrOutput::reallocate(std::size_t capacity) {
    py::gil_scoped_acquire locked;
    if (PyUnicode_Resize(&str_, static_cast<Py_ssize_t>(capacity / 2)) != 0) throw py::error_already_set();
    return static_cast<char*>(PyUnicode_DATA(str_));
}

py::str StrOutput::finish() {
    const auto* units = reinterpret_cast<const std::uint16_t*>(data());
    const std::size_t length = used() / 2;
    if (!std::any_of(units, units + length, [](std::uint16_t u) { return u > 0xFF; })) {
        PyObject* narrow = PyUnicode_FromKindAndData(PyUnicode_2BYTE_KIND, data(), static_cast<Py_ssize_t>(length));
        if (narrow == nullptr) throw py::error_already_set();
        return py::reinterpret_steal<py::str>(narrow);
    }
    if (PyUnicode_Resize(&str_, static_cast<Py_ssize_t>(length)) != 0) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(std::exchange(str_, nullptr));
}

BytesOutput::BytesOutput(std::size_t capacity) : BytesOutput(new_bytes(capacity), capacity) {}

BytesOutput::BytesOutput(PyObject* bytes, std::size_t capacity)
    : Output(PyBytes_AS_STRING(bytes), capacity), bytes_(bytes) {}

char* BytesOutput::reallocate(std::size_t capacity) {
    py::gil_scoped_acquire locked;
    if (_PyBytes_Resize(&bytes_, static_cast<Py_ssize_t>(capacity)) != 0) throw py::error_already_set();
    return PyBytes_AS_STRING(bytes_);
}

py::bytes BytesOutput::finish() {
    if (_PyBytes_Resize(&bytes_, static_cast<Py_ssize_t>(used())) != 0) throw py::error_already_set();
    return py::reinterpret_steal<py::bytes>(std::exchange(bytes_, nullptr));
}

ErrorMode error_mode(const std::string& errors, bool encoding) {
    ErrorMode mode{errors};
    if (errors == "icv-hex") {
        mode.behavior = encoding ? bits::hex_illegal | bits::hex_non_id : bits::hex_illegal;
        mode.module_non_id = true;
    } else if (errors == "icv-translit") {
        mode.behavior = encoding ? bits::translit_non_id : 0;
        mode.module_non_id = true;
    } else if (errors == "ignore") {
        // Dropped by the module as the handler would drop it.
        mode.behavior = encoding ? bits::drop_non_id : bits::drop_illegal;
        mode.module_non_id = true;
    } else if (errors == "replace") {
        // The module writes "?" for a character the target lacks, as
        // Python's encoders do; illegal input goes to the handler.
        mode.module_non_id = true;
    }
    return mode;
}

py::str decode(Conversions& convs, std::span<const char> in, py::handle object, const ErrorMode& mode,
               const std::string& codec, bool final, bool restore_hex, Output& out, std::size_t* kept) {
    const std::uint32_t word = mode.behavior | (restore_hex ? bits::restore_hex : 0);
    // A str's code units on a little-endian machine are UCS-2LE; restored
    // bytes and hex groups have no place in them.
    Form form = std::endian::native == std::endian::little && !restore_hex && (word & bits::hex_illegal) == 0 &&
                        convs.has(Form::ucs2)
                    ? Form::ucs2
                    : Form::utf8;
    bool word_set[2] = {false, false};
    const auto conversion = [&](Form f) -> icv::Conversion& {
        icv::Conversion& c = convs.get(f);
        if (!word_set[static_cast<int>(f)]) set_behavior(c, word, codec);
        word_set[static_cast<int>(f)] = true;
        return c;
    };
    const std::size_t n = in.size();
    out.truncate(0);
    // The units of two-byte characters go straight into a str; a new one
    // is started after each piece that ends at an error.
    std::optional<StrOutput> units;
    std::vector<py::object> pieces;
    const auto piece = [&] {
        if (units && units->used() > 0) pieces.push_back(units->finish());
        units.reset();
        if (out.used() > 0) pieces.push_back(text_of(out, form, restore_hex));
        out.truncate(0);
    };
    py::object exc_object;
    Handler handler(mode, PyExc_UnicodeDecodeError, codec);
    std::size_t pos = 0;
    *kept = n;
    for (;;) {
        icv::Conversion& conv = conversion(form);
        // Room for a unit per byte: no call is cut short, so every call that
        // ends well gives its count.
        const std::size_t bound = 2 * (n - pos) + kCharRoom;
        if (form == Form::ucs2 && !units && bound <= kStrDirect && out.used() == 0) units.emplace(bound);
        Output& target = units ? static_cast<Output&>(*units) : out;
        const std::size_t mark = target.used();
        icv::Step s;
        bool beyond_ucs2 = false;
        {
            std::optional<py::gil_scoped_release> unlocked;
            if (n - pos >= kReleaseGil) unlocked.emplace();
            if (form == Form::ucs2) {
                target.reserve(bound);
                s = conv.convert(in.subspan(pos), target.room());
                target.add(s.written);
                if (s.error == E2BIG) {
                    beyond_ucs2 = true;
                } else if (!s.ok() && s.consumed > 0 && holds_question_mark(target, mark)) {
                    // A failed call gives no count, and a character the
                    // form lacks is written as "?" (icv/module.h): the part
                    // before the failure again, which ends well.
                    target.truncate(mark);
                    icv::Step again = conv.convert(in.subspan(pos, s.consumed), target.room());
                    target.add(again.written);
                    beyond_ucs2 = !again.ok() || again.consumed != s.consumed || again.non_identical > 0;
                } else {
                    beyond_ucs2 = s.non_identical > 0;
                }
            } else {
                s = pump(conv, in.subspan(pos), out);
            }
        }
        if (beyond_ucs2) {
            // From here on in UTF-8; nothing is held between characters.
            target.truncate(mark);
            piece();
            form = Form::utf8;
            continue;
        }
        pos += s.consumed;
        if (s.ok()) break;
        std::size_t end;
        const char* reason;
        if (s.error == EINVAL) {
            if (!final) {
                *kept = pos;
                break;
            }
            end = n;
            reason = kIncomplete;
        } else if (s.error == EILSEQ) {
            drain(conv, target, codec);
            auto measured = conv.illegal_sequence_length(in.subspan(pos, std::min(kMaxSequence, n - pos)));
            if (!measured) module_failed(codec, "to measure an illegal sequence", measured.error().code);
            end = pos + std::max<std::size_t>(*measured, 1);
            reason = kIllegal;
        } else {
            module_failed(codec, "while decoding", s.error);
        }
        piece();
        if (!exc_object) {
            exc_object = object ? py::reinterpret_borrow<py::object>(object) : py::bytes(in.data(), n);
        }
        auto [replacement, next] = handler.call(exc_object, n, pos, end, reason);
        pieces.push_back(std::move(replacement));
        pos = next;
        if (pos == n) break;
    }
    if (final) drain(conversion(form), units ? static_cast<Output&>(*units) : out, codec);
    piece();
    if (pieces.empty()) return py::str("");
    return joined(pieces);
}

py::bytes encode(Conversions& convs, py::handle text, const ErrorMode& mode, const std::string& codec, bool final,
                 bool any_form) {
    // NI-- groups name the bytes of a character as the module reads it:
    // those of its UTF-8, whatever the str holds.
    const bool ucs2 = any_form && std::endian::native == std::endian::little &&
                      PyUnicode_KIND(text.ptr()) == PyUnicode_2BYTE_KIND && (mode.behavior & bits::hex_non_id) == 0 &&
                      convs.has(Form::ucs2);
    const Form form = ucs2 ? Form::ucs2 : Form::utf8;
    const char* u = nullptr;
    Py_ssize_t size = 0;
    py::object surrogates;
    if (ucs2) {
        u = static_cast<const char*>(PyUnicode_DATA(text.ptr()));
        size = 2 * PyUnicode_GET_LENGTH(text.ptr());
    } else {
        u = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
    }
    if (u == nullptr) {
        // Lone surrogates have no UTF-8; written as the bytes they would
        // have, they stop the module, and the handler is called for them.
        PyErr_Clear();
        surrogates = py::reinterpret_steal<py::object>(PyUnicode_AsEncodedString(text.ptr(), "utf-8", "surrogatepass"));
        if (!surrogates) throw py::error_already_set();
        u = PyBytes_AS_STRING(surrogates.ptr());
        size = PyBytes_GET_SIZE(surrogates.ptr());
    }
    const std::size_t n = static_cast<std::size_t>(size);
    const std::span<const char> in(u, n);
    const std::size_t length = static_cast<std::size_t>(PyUnicode_GET_LENGTH(text.ptr()));
    icv::Conversion& conv = convs.get(form);
    set_behavior(conv, mode.behavior, codec);
    // A character of either form takes at least as many bytes as the
    // plain code it becomes, and each slice asks for twice its bytes.
    BytesOutput out(n + 2 * std::min(n, kSlice) + kCharRoom);
    CharIndex chars(u, n, form);
    Handler handler(mode, PyExc_UnicodeEncodeError, codec);
    // A str holds no byte-order mark, but the modules' readers drop U+FEFF
    // wherever it stands: it is a character no variant has.
    const auto bom_at = [&](std::size_t at) { return chars.bom(at, chars.next(at)) == at; };
    const auto clean = [&](const icv::Step& s, std::size_t len) {
        return s.ok() && s.consumed == len && (s.non_identical == 0 || mode.module_non_id);
    };

    // Where the conversion was last known to hold nothing, and the output
    // then: a piece in which a character fails is converted again from
    // there, one character at a time.
    std::size_t fresh = 0, fresh_out = 0;
    std::size_t pos = 0;
    std::size_t slice = kSlice;
    const auto mark_if_fresh = [&] {
        if (conv.flush({}).ok()) {  // with no room: succeeds only when nothing is held
            fresh = pos;
            fresh_out = out.used();
        }
    };
    // The character at `at` cannot be written: the handler decides, and
    // the conversion goes on where it says, holding nothing.
    const auto fail = [&](std::size_t at) {
        drain(conv, out, codec);
        const std::size_t c = chars.char_at(at);
        auto [replacement, next] = handler.call(text, length, c, c + 1, kIllegal);
        if (PyBytes_Check(replacement.ptr())) {
            out.append(
                {PyBytes_AS_STRING(replacement.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(replacement.ptr()))});
        } else {
            Py_ssize_t rsize = 0;
            const char* r = PyUnicode_AsUTF8AndSize(replacement.ptr(), &rsize);
            if (r == nullptr) throw py::error_already_set();
            const std::size_t rlen = static_cast<std::size_t>(rsize);
            // In UTF-8 whatever the text's form: both conversions hold
            // nothing now.
            icv::Conversion& rconv = form == Form::utf8 ? conv : convs.get(Form::utf8);
            if (&rconv != &conv) set_behavior(rconv, mode.behavior, codec);
            icv::Step s = pump(rconv, {r, rlen}, out);
            // A replacement the codec cannot write fails as the character did.
            if (!s.ok() || s.non_identical > 0 || memmem(r, rlen, kBom, 3) != nullptr) handler.raise();
            drain(rconv, out, codec);
        }
        pos = chars.byte_at(next);
        fresh = pos;
        fresh_out = out.used();
        slice = kFirstSliceAfterTrouble;
    };

    while (pos < n) {
        std::size_t trouble_end = 0;  // a piece that did not convert cleanly ends here
        std::size_t mark = n;         // a byte-order mark in a piece that did
        {
            std::optional<py::gil_scoped_release> unlocked;
            if (n - pos >= kReleaseGil) unlocked.emplace();
            while (pos < n) {
                std::size_t end = std::min(n, pos + slice);
                if (end < n) end = chars.next(end - 1);
                out.reserve(2 * (end - pos) + kCharRoom);
                icv::Step s = conv.convert(in.subspan(pos, end - pos), out.room());
                if (!clean(s, end - pos)) {
                    trouble_end = end;
                    break;
                }
                // Looked for once the piece is converted, and so in the
                // cache, as marks are rare.
                if (const std::size_t at = chars.bom(pos, end); at < end) {
                    mark = at;
                    break;
                }
                out.add(s.written);
                pos = end;
                mark_if_fresh();
                slice = std::min(kSlice, 2 * slice);
            }
        }
        if (pos == n) break;
        // What converted since the fresh point is converted again: up to a
        // mark in one call, as the start of a clean piece converts cleanly,
        // else one character at a time.
        drain(conv, out, codec);
        out.truncate(fresh_out);
        if (mark < n) {
            if (clean(pump(conv, in.subspan(fresh, mark - fresh), out), mark - fresh)) {
                fail(mark);
                continue;
            }
            drain(conv, out, codec);
            out.truncate(fresh_out);
            trouble_end = chars.next(mark);
        }
        if (!mode.module_non_id) set_behavior(conv, mode.behavior | bits::drop_non_id, codec);
        bool failed = false;
        for (std::size_t p = fresh; p < trouble_end && !failed;) {
            const std::size_t q = chars.next(p);
            icv::Step s;
            if (!bom_at(p)) s = pump(conv, in.subspan(p, q - p), out);
            if (!bom_at(p) && clean(s, q - p)) {
                p = q;
                continue;
            }
            if (!bom_at(p) && !s.ok() && s.error != EILSEQ && s.error != EINVAL) {
                module_failed(codec, "while encoding", s.error);
            }
            if (!mode.module_non_id) set_behavior(conv, mode.behavior, codec);
            fail(p);
            failed = true;
        }
        if (!failed) {
            if (!mode.module_non_id) set_behavior(conv, mode.behavior, codec);
            pos = trouble_end;
            mark_if_fresh();
        }
    }
    if (final) drain(conv, out, codec);
    return out.finish();
}

}  // namespace icvpy
