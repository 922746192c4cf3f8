// The conversion loop, written once over its two sides. A side is a small
// class that reads or writes one character; desc_source and desc_target
// reach any encoding through its descriptor, and an encoding may offer its
// own inlined class so that the loop can be compiled for a fixed pair.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "generic_iconv/generic_iconv.h"

namespace generic_iconv_detail {

class desc_source {
public:
    explicit desc_source(generic_iconv_state* st) : d_(st->from_enc) {}
    int read(generic_iconv_state* st, const unsigned char* p, size_t left, uint32_t* inc, int& err) const {
        const int r = d_->read_char(st, reinterpret_cast<const char*>(p), left, inc);
        err = st->_errno;
        return r;
    }
    int to_ucs4(uint32_t* ucs4, size_t* ucs4_len, uint32_t inc) const { return d_->inc_to_ucs4(ucs4, ucs4_len, inc); }
    int hex_to_int(uint32_t inc) const { return d_->hex_to_int(inc); }
    const uint32_t* non_id_prefix() const { return d_->non_id_prefix; }
    const uint32_t* illegal_prefix() const { return d_->illegal_prefix; }
    void save_udata(generic_iconv_state* st) const {
        if (d_->save_udata != nullptr) d_->save_udata(st->from_enc_udata);
    }
    void restore_udata(generic_iconv_state* st) const {
        if (d_->restore_udata != nullptr) d_->restore_udata(st->from_enc_udata);
    }

private:
    const encoding_desc* d_;
};

class desc_target {
public:
    explicit desc_target(generic_iconv_state* st) : d_(st->to_enc) {}
    int to_inc(uint32_t* inc, const uint32_t* ucs4, size_t ucs4_len) const {
        return d_->ucs4_to_inc(inc, ucs4, ucs4_len);
    }
    int output(generic_iconv_state* st, uint32_t inc, unsigned char* out, size_t left, int& err) const {
        const int r = d_->output_char(st, inc, reinterpret_cast<char*>(out), left);
        err = st->_errno;
        return r;
    }
    const uint32_t* non_id_chars() const { return d_->non_id_chars; }
    size_t non_id_chars_len() const { return d_->non_id_chars_len; }
    void save_udata(generic_iconv_state* st) const {
        if (d_->save_udata != nullptr) d_->save_udata(st->to_enc_udata);
    }
    void restore_udata(generic_iconv_state* st) const {
        if (d_->restore_udata != nullptr) d_->restore_udata(st->to_enc_udata);
    }

private:
    const encoding_desc* d_;
};

inline unsigned char toDecml(int i0, int i1) {
    GI_REQUIRE(i0 != -1 && i1 != -1);
    return static_cast<unsigned char>(i0 * 16 + i1);
}

// Hex digits of replacement strings, always upper case.
inline const char* const hex_digits = "0123456789ABCDEF";

// A pair may offer a fast path: a tight loop that converts a run of plain
// characters (those the step below would simply read, map and write) and
// stops before anything else, which the step then handles one at a time.
struct no_fast_path {
    static constexpr bool enabled = false;
    static void run(generic_iconv_state*, const unsigned char*&, size_t&, unsigned char*&, size_t&, bool) {}
};

enum class compose_step {
    none,    // nothing held or composed: the character goes its ordinary way
    taken,   // the character is held back, or written composed with the one held
    failed,  // what was held did not fit into the output
};

enum class scan_result {
    restored,  // a whole group was read and its byte written
    held,      // the input ended inside a possible group; its incs are held
    none,      // no group here: convert the character in the ordinary way
    rescan,    // held incs of a broken group were written: scan here again
    failed,    // incs held from earlier calls did not fit into the output
};

// One call of the conversion function on one state. Positions live in
// locals of loop() and are stored back only when the call ends, so that the
// output bytes written cannot be taken as changing them.
template <class Src, class Dst, class FastPath = no_fast_path>
class conversion {
public:
    explicit conversion(generic_iconv_state* st) : st_(st), src_(st), dst_(st) {}

    size_t run(char** inbuf, size_t* inbytesleft, char** outbuf, size_t* outbytesleft) {
        st_->non_id_count = 0;
        st_->_errno = 0;
        errno = 0;
        if (st_->behavior & (UNHEX_ILLEGAL | UNHEX_NON_ID)) {
            return loop<true>(inbuf, inbytesleft, outbuf, outbytesleft);
        }
        return loop<false>(inbuf, inbytesleft, outbuf, outbytesleft);
    }

    // Maps source incs to target incs with no behaviour at all; used for held
    // incs, which are always ASCII prefix characters or hex digits.
    size_t incs_to_incs(const uint32_t* incs, size_t n, uint32_t* out) {
        size_t k = 0;
        for (size_t i = 0; i < n; ++i) {
            uint32_t ucs4[8];
            size_t ucs4_len = 0;
            int ret_len = src_.to_ucs4(ucs4, &ucs4_len, incs[i]);
            GI_REQUIRE(ret_len > 0);
            ret_len = dst_.to_inc(&out[k], ucs4, ucs4_len);
            GI_REQUIRE(ret_len > 0);
            k += static_cast<size_t>(ret_len) / 4;
        }
        return k;
    }

    // Writes the incs of one character whole or not at all. On failure the
    // output is put back and err tells why; a target that failed without
    // saying why is taken as full, so that nothing is lost silently.
    bool write_incs(const uint32_t* incs, size_t n, unsigned char*& out, size_t& outleft, int& err) {
        unsigned char* const start = out;
        const size_t start_left = outleft;
        for (size_t i = 0; i < n; ++i) {
            const int w = dst_.output(st_, incs[i], out, outleft, err);
            if (w <= 0) {
                if (err == 0) err = E2BIG;
                out = start;
                outleft = start_left;
                return false;
            }
            out += w;
            outleft -= static_cast<size_t>(w);
        }
        return true;
    }

    // Writes the character held back for a compose sequence, if any; false,
    // with it still held, when it does not fit.
    bool flush_composed(unsigned char*& out, size_t& outleft, int& err) {
        generic_iconv_state* const st = st_;
        if (st->compose_len == 0) return true;
        if (!write_incs(st->compose_incs, st->compose_len, out, outleft, err)) return false;
        st->compose_len = 0;
        return true;
    }

    // Writes the first n incs held of a possible hex group (all of them by
    // default) as the ordinary text they are, and keeps the rest held; all
    // stay held when they do not fit.
    bool write_held(unsigned char*& out, size_t& outleft, int& err, size_t n = PENDING_INCS_MAX) {
        generic_iconv_state* const st = st_;
        if (n > st->pending_len) n = st->pending_len;
        uint32_t incs[OUT_INCS_MAX];
        const size_t k = incs_to_incs(st->pending_incs, n, incs);
        if (!write_incs(incs, k, out, outleft, err)) return false;
        st->pending_len -= n;
        for (size_t i = 0; i < st->pending_len; ++i) st->pending_incs[i] = st->pending_incs[n + i];
        return true;
    }

private:
    template <bool Restore>
    size_t loop(char** inbuf, size_t* inbytesleft, char** outbuf, size_t* outbytesleft) {
        const auto* in = reinterpret_cast<const unsigned char*>(*inbuf);
        size_t inleft = *inbytesleft;
        auto* out = reinterpret_cast<unsigned char*>(*outbuf);
        size_t outleft = *outbytesleft;
        // Locals, not members: the output bytes written through out could
        // otherwise be taken as changing them.
        generic_iconv_state* const st = st_;
        Src src(src_);
        Dst dst(dst_);
        const uint32_t behavior = st->behavior;
        const bool strmode = st->via_iconvstr != 0;
        int err = 0;
        size_t non_id = 0;
        uint32_t out_incs[OUT_INCS_MAX];

        // Incs held while the restore bits were set come before any later
        // text, even when a control request has cleared the bits since.
        // A character held back for a compose sequence comes before them.
        bool go = true;
        if constexpr (!Restore) {
            go = st->pending_len == 0 || (flush_composed(out, outleft, err) && write_held(out, outleft, err));
        }

        while (go && inleft != 0 && outleft != 0) {
            if constexpr (FastPath::enabled && !Restore) {
                // Not while a character is held: it must be written first.
                if (st->compose_len == 0) {
                    FastPath::run(st, in, inleft, out, outleft, !strmode);
                    if (inleft == 0 || outleft == 0) break;
                }
            }
            const unsigned char* const p = in;
            if constexpr (Restore) {
                // Under the restore bits no sequence is composed: a held
                // character is written before the scan may write.
                if (!flush_composed(out, outleft, err)) break;
                const scan_result s = hex_scan(behavior, in, inleft, out, outleft, err);
                if (s == scan_result::restored || s == scan_result::rescan) continue;
                if (s == scan_result::held || s == scan_result::failed) break;
            }
            uint32_t inc = INC_NONE;
            const auto char_len = static_cast<size_t>(src.read(st, p, inleft, &inc, err));
            size_t n_incs = 0;
            bool take_rest = false;
            // Only an ordinary character may complete a held sequence, or a
            // cut one that the next call may complete.
            if (__builtin_expect(st->compose_len != 0, 0) && !(err == 0 && inc != 0 && inc != INC_NONE) &&
                !(err == EINVAL && !strmode)) {
                int flush_err = 0;
                if (!flush_composed(out, outleft, flush_err)) {
                    err = flush_err;
                    break;
                }
            }
            if (__builtin_expect(err != 0, 0)) {
                const int read_err = err;
                if (read_err != EILSEQ && !(read_err == EINVAL && strmode)) break;
                const long handled = illegal(behavior, p, char_len, out_incs);
                if (handled < 0) break;
                clear_error(err);
                n_incs = static_cast<size_t>(handled);
                take_rest = read_err == EINVAL;
            } else if (inc == 0) {
                if (strmode) {
                    if (!(behavior & STR_SKIP_NUL)) break;
                } else {
                    out_incs[0] = 0;
                    n_incs = 1;
                }
            } else if (inc != INC_NONE) {
                uint32_t ucs4[8];
                size_t ucs4_len = 0;
                if (__builtin_expect(src.to_ucs4(ucs4, &ucs4_len, inc) <= 0, 0)) {
                    if (!flush_composed(out, outleft, err)) break;
                    const long handled = illegal(behavior, p, char_len, out_incs);
                    if (handled < 0) {
                        err = EILSEQ;
                        break;
                    }
                    n_incs = static_cast<size_t>(handled);
                } else {
                    if constexpr (!Restore) {
                        if (__builtin_expect(st->compose_tab_len != 0, 0)) {
                            const compose_step c = compose(ucs4, ucs4_len, out, outleft, err);
                            if (c == compose_step::failed) break;
                            if (c == compose_step::taken) {
                                advance(in, inleft, char_len, false);
                                continue;
                            }
                        }
                    }
                    const int m = dst.to_inc(out_incs, ucs4, ucs4_len);
                    if (__builtin_expect(m == 4, 1)) {
                        // The common case, one inc: written without the list.
                        const int w = dst.output(st, out_incs[0], out, outleft, err);
                        if (__builtin_expect(w <= 0, 0)) {
                            if (err == 0) err = E2BIG;  // as write_incs does
                            if (err == E2BIG) break;
                            // Any other failure still counts the character
                            // as written.
                            advance(in, inleft, char_len, false);
                            break;
                        }
                        out += w;
                        outleft -= static_cast<size_t>(w);
                        advance(in, inleft, char_len, false);
                        continue;
                    }
                    if (m > 0) {
                        n_incs = static_cast<size_t>(m) / 4;
                    } else {
                        non_id += char_len;
                        n_incs = non_identical(behavior, ucs4, ucs4_len, p, char_len, out_incs);
                    }
                }
            }
            if (n_incs != 0 && !write_incs(out_incs, n_incs, out, outleft, err)) {
                if (err == E2BIG) break;
                // Any other failure still counts the character as written.
                advance(in, inleft, char_len, take_rest);
                break;
            }
            advance(in, inleft, char_len, take_rest);
        }

        *inbuf = reinterpret_cast<char*>(const_cast<unsigned char*>(in));
        *inbytesleft = inleft;
        *outbuf = reinterpret_cast<char*>(out);
        *outbytesleft = outleft;
        st->non_id_count = non_id;
        if (err == 0 && inleft != 0 && outleft == 0) err = E2BIG;
        if (err != 0) {
            st->_errno = err;
            errno = err;
            return static_cast<size_t>(-1);
        }
        return non_id;
    }

    void advance(const unsigned char*& in, size_t& inleft, size_t char_len, bool take_rest) {
        if (__builtin_expect(take_rest, 0)) {
            // An incomplete character ending a one-shot string is handled as
            // illegal input and takes the rest of the input with it.
            GI_REQUIRE(st_->via_iconvstr);
            char_len = inleft;
        }
        in += char_len;
        inleft -= char_len;
    }

    void clear_error(int& err) {
        err = 0;
        st_->_errno = 0;
    }

    // A character of one value that completes the held one's sequence is
    // written as the sequence's inc; otherwise the held one is written, and
    // a character that may begin a sequence is held back in its place,
    // with its own incs for when no sequence follows.
    compose_step compose(const uint32_t* ucs4, size_t ucs4_len, unsigned char*& out, size_t& outleft, int& err) {
        generic_iconv_state* const st = st_;
        const bool single = ucs4_len == 4;
        if (st->compose_len != 0) {
            const compose_entry* e = single ? compose_find(st->compose_value, ucs4[0]) : nullptr;
            if (e != nullptr) {
                if (!write_incs(&e->inc, 1, out, outleft, err)) return compose_step::failed;
                st->compose_len = 0;
                return compose_step::taken;
            }
            if (!flush_composed(out, outleft, err)) return compose_step::failed;
        }
        if (single && compose_find(ucs4[0], 0, true) != nullptr) {
            uint32_t incs[OUT_INCS_MAX];
            const int m = dst_.to_inc(incs, ucs4, ucs4_len);
            const size_t n = m > 0 ? static_cast<size_t>(m) / 4 : 0;
            if (n != 0 && n <= sizeof st->compose_incs / sizeof st->compose_incs[0]) {
                for (size_t i = 0; i < n; ++i) st->compose_incs[i] = incs[i];
                st->compose_len = n;
                st->compose_value = ucs4[0];
                return compose_step::taken;
            }
        }
        return compose_step::none;
    }

    // The entry of the sequence first, second (with any_second, the first
    // entry that begins with first); the tables are a handful of entries.
    const compose_entry* compose_find(uint32_t first, uint32_t second, bool any_second = false) const {
        const generic_iconv_state* const st = st_;
        for (size_t i = 0; i < st->compose_tab_len; ++i) {
            const compose_entry& e = st->compose_tab[i];
            if (e.first == first && (any_second || e.second == second)) return &e;
        }
        return nullptr;
    }

    // Illegal input: fills incs and returns their count, or -1 when the
    // behaviour word does not handle it.
    long illegal(uint32_t behavior, const unsigned char* bytes, size_t len, uint32_t* incs) {
        long n = -1;
        if (behavior & DROP_ILLEGAL) {
            n = 0;
        } else if (behavior & STR_REPLACE_ILLEGAL) {
            const uint32_t* chars = dst_.non_id_chars();
            const size_t count = dst_.non_id_chars_len() / 4;
            GI_REQUIRE(count <= OUT_INCS_MAX);
            for (size_t i = 0; i < count; ++i) {
                incs[i] = chars[i];
                dst_.to_inc(&incs[i], &chars[i], 4);
            }
            n = static_cast<long>(count);
        } else if (behavior & HEX_ILLEGAL) {
            n = static_cast<long>(replace_with_hex_string(GENERIC_ILLEGAL_UCS4_REPLACE_PREFIX, bytes, len, incs));
        }
        return n;
    }

    // A character the target cannot represent never fails the call.
    size_t non_identical(uint32_t behavior, const uint32_t* ucs4, size_t ucs4_len, const unsigned char* bytes,
                         size_t len, uint32_t* incs) {
        if (behavior & DROP_NON_ID) return 0;
        if (behavior & HEX_NON_ID) return replace_with_hex_string(GENERIC_NON_ID_UCS4_REPLACE_PREFIX, bytes, len, incs);
        if ((behavior & TRANSLIT_NON_ID) && st_->translit_fn != nullptr && ucs4_len != 0) {
            size_t n = 0;
            if (transliterate(ucs4, ucs4_len, incs, n)) return n;
        }
        const uint32_t* chars = dst_.non_id_chars();
        const size_t count = dst_.non_id_chars_len() / 4;
        GI_REQUIRE(count <= OUT_INCS_MAX);
        for (size_t i = 0; i < count; ++i) incs[i] = chars[i];
        return count;
    }

    // Asks the library; false when it has nothing usable. A result longer
    // than the room given, or not whole values, counts as nothing, and the
    // values reach the target one at a time.
    bool transliterate(const uint32_t* ucs4, size_t ucs4_len, uint32_t* incs, size_t& n) {
        uint32_t values[TRANSLIT_MAX_VALUES];
        size_t len = static_cast<size_t>(-1);
        if (st_->translit_fn(values, &len, ucs4, ucs4_len) == 0) return false;
        if (len > sizeof values || len % 4 != 0) return false;
        for (size_t i = 0; i < len / 4; ++i) {
            if (dst_.to_inc(&incs[i], &values[i], 4) <= 0) return false;
        }
        n = len / 4;
        return true;
    }

    // "IL--" or "NI--" and two upper-case hex digits for every byte, in the
    // target's incs.
    size_t replace_with_hex_string(const uint32_t* prefix, const unsigned char* bytes, size_t len, uint32_t* incs) {
        GI_REQUIRE(len * 6 <= OUT_INCS_MAX);
        uint32_t pre[4];
        for (size_t i = 0; i < 4; ++i) {
            const int r = dst_.to_inc(&pre[i], &prefix[i], 4);
            GI_REQUIRE(r == sizeof(unsigned));
        }
        size_t k = 0;
        for (size_t b = 0; b < len; ++b) {
            for (uint32_t c : pre) incs[k++] = c;
            const uint32_t hi = static_cast<unsigned char>(hex_digits[bytes[b] >> 4]);
            const uint32_t lo = static_cast<unsigned char>(hex_digits[bytes[b] & 0xF]);
            int r = dst_.to_inc(&incs[k++], &hi, 4);
            GI_REQUIRE(r == sizeof(unsigned));
            r = dst_.to_inc(&incs[k++], &lo, 4);
            GI_REQUIRE(r == sizeof(unsigned));
        }
        return k;
    }

    // Looks ahead for a hex group at the committed position, continuing any
    // group that the previous call's input ended in.
    scan_result hex_scan(uint32_t behavior, const unsigned char*& in, size_t& inleft, unsigned char*& out,
                         size_t& outleft, int& err) {
        generic_iconv_state* const st = st_;
        src_.save_udata(st);
        const size_t held = st->pending_len;
        size_t n = held;
        const unsigned char* pos = in;
        size_t left = inleft;
        bool abandoned = false;
        bool cut = false;
        while (n < PENDING_INCS_MAX && left != 0) {
            uint32_t* const slot = &st->pending_incs[st->pending_len];
            *slot = INC_NONE;
            const int r = src_.read(st, pos, left, slot, err);
            if (err == EINVAL && !st->via_iconvstr && cut_may_continue_group()) {
                // The input ends inside what may still be the group's next
                // character: what is held stays held and the call ends as
                // incomplete. Any other cut character breaks the group.
                cut = true;
                break;
            }
            if (err != 0 || r == 0) {
                abandoned = true;
                break;
            }
            if (!fits_group(behavior, st->pending_incs[0], n, *slot)) {
                abandoned = true;
                break;
            }
            pos += r;
            left -= static_cast<size_t>(r);
            ++n;
            ++st->pending_len;
        }
        if (!abandoned) {
            if (n == PENDING_INCS_MAX) {
                *out++ = toDecml(src_.hex_to_int(st->pending_incs[4]), src_.hex_to_int(st->pending_incs[5]));
                --outleft;
                st->hex_restored = 1;
                in = pos;
                inleft = left;
                st->pending_len = 0;
                return scan_result::restored;
            }
            GI_REQUIRE(left == 0 || cut);
            in = pos;
            inleft = left;
            return scan_result::held;
        }
        clear_error(err);
        src_.restore_udata(st);
        if (held == 0) {
            st->pending_len = 0;
            return scan_result::none;
        }
        // The group broke off. As in one call, its first character is ordinary
        // text and a group may still start at any later one: the held incs
        // before the first that can begin a group are written, the rest stay
        // held, and the scan goes on from them.
        st->pending_len = held;
        size_t text = 1;
        while (text < held && !starts_group(behavior, st->pending_incs + text, held - text)) ++text;
        dst_.save_udata(st);
        if (!write_held(out, outleft, err, text)) {
            dst_.restore_udata(st);
            if (err == E2BIG) return scan_result::failed;
            clear_error(err);
            st->pending_len = 0;
            return scan_result::none;
        }
        return scan_result::rescan;
    }

    // Whether a character that the input ends inside can still turn out to
    // be one of a group's characters, which are all ASCII. Where the source
    // reads those from one byte each (Big5+, UTF-8), a cut character is the
    // start of a wider one and cannot; where they are wider (a UCS-2 code
    // unit), its bytes may be the start of one. The source is asked with the
    // prefix's first character alone: a one-byte character's inc is its byte.
    bool cut_may_continue_group() {
        const uint32_t first = src_.illegal_prefix()[0];
        const auto byte = static_cast<unsigned char>(first);
        const int saved = st_->_errno;
        st_->_errno = 0;
        uint32_t inc = INC_NONE;
        int e = 0;
        const int r = src_.read(st_, &byte, 1, &inc, e);
        st_->_errno = saved;
        return !(e == 0 && r == 1 && inc == first);
    }

    // Whether inc can stand at index n of a group whose first inc is first.
    bool fits_group(uint32_t behavior, uint32_t first, size_t n, uint32_t inc) const {
        const uint32_t* prefix = nullptr;
        if ((behavior & UNHEX_NON_ID) && first == src_.non_id_prefix()[0]) prefix = src_.non_id_prefix();
        if ((behavior & UNHEX_ILLEGAL) && first == src_.illegal_prefix()[0]) prefix = src_.illegal_prefix();
        return prefix != nullptr && (n < 4 ? inc == prefix[n] : src_.hex_to_int(inc) != -1);
    }

    // Whether the n incs are the beginning of a group.
    bool starts_group(uint32_t behavior, const uint32_t* incs, size_t n) const {
        for (size_t i = 0; i < n; ++i) {
            if (!fits_group(behavior, incs[0], i, incs[i])) return false;
        }
        return true;
    }

    generic_iconv_state* st_;
    Src src_;
    Dst dst_;
};

// The loop compiled for one pair: what a pair source gives its states.
template <class Src, class Dst, class FastPath = no_fast_path>
size_t compiled_loop(generic_iconv_state* st, char** inbuf, size_t* inbytesleft, char** outbuf, size_t* outbytesleft) {
    return conversion<Src, Dst, FastPath>(st).run(inbuf, inbytesleft, outbuf, outbytesleft);
}

}  // namespace generic_iconv_detail
