// Opening and closing engine states, and the state a conversion leaves.
#include "tests/engine/engine_fixture.h"
#include "tests/engine/narrow_target.h"

namespace {

// Leaves the pointer it is given alone, so the state's udata stays null as the zeroed state had
// it.
int failing_init(void**) {
    errno = ENOMEM;
    return 0;
}

// Big5+ as a source needs no data of its own, while UCS-2LE as a target keeps a record of its byte
// order.
TEST(engine_open, sets_up_exactly_what_the_pair_needs) {
    engine_state st(&big5p_desc, &ucs2le_desc);
    EXPECT_EQ(st.opened(), 1);
    EXPECT_EQ(st->from_enc_udata, nullptr);
    EXPECT_NE(st->to_enc_udata, nullptr);
    EXPECT_EQ(st->_errno, 0);
    EXPECT_EQ(st->non_id_count, 0u);
    EXPECT_EQ(st->pending_len, 0u);
    EXPECT_EQ(st->saved_len, 0u);
    EXPECT_EQ(st->behavior, 0u);
}

TEST(engine_open, failed_udata_still_loads_the_library_for_close_to_release) {
    // A copy with one entry replaced. It is declared before the state, which keeps a pointer to
    // it, so it is destroyed after the state's close.
    encoding_desc target = ucs2le_desc;
    target.init_udata = failing_init;
    engine_state st(&big5p_desc, &target, 0, TRANSLIT_NOSYM);
    EXPECT_EQ(st.opened(), 0);
    EXPECT_EQ(errno, ENOMEM);
    EXPECT_NE(st->translit_lib, nullptr);
    EXPECT_EQ(st->to_enc_udata, nullptr);
}

TEST(engine_open, failed_source_udata_skips_the_target) {
    encoding_desc source = big5p_desc;
    source.init_udata = failing_init;
    engine_state st(&source, &ucs2le_desc);
    EXPECT_EQ(st.opened(), 0);
    // Null because the target's init was not reached: the source's udata is set up first.
    EXPECT_EQ(st->to_enc_udata, nullptr);
}

TEST(engine_close, on_an_empty_state_does_nothing) {
    generic_iconv_state st{};
    _generic_iconv_close(&st);
    EXPECT_EQ(st.from_enc_udata, nullptr);
    EXPECT_EQ(st.to_enc_udata, nullptr);
}

TEST(engine_state_after_calls, error_code_stays_until_the_next_call) {
    engine_state st(&big5p_desc, &ucs2le_desc);
    auto r = st.convert({0x41, 0x80}, 8);
    EXPECT_EQ(r.err, EILSEQ);
    EXPECT_EQ(st->_errno, EILSEQ);
    r = st.convert({0x41}, 8);
    EXPECT_EQ(r.ret, 0u);
    EXPECT_EQ(st->_errno, 0);
    EXPECT_EQ(r.err, 0) << "a successful call leaves errno 0";

    // 0xA4 is a lead byte without its second byte, so the call ends with EINVAL. The null input
    // below then resets the state and clears that code.
    st.convert({0x41, 0xA4}, 8);
    EXPECT_EQ(st->_errno, EINVAL);
    char* none = nullptr;
    EXPECT_EQ(_generic_iconv(st.get(), &none, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(st->_errno, 0);
}

TEST(engine_state_after_calls, restoration_marks_the_state) {
    engine_state st(&big5p_desc, &ucs2le_desc, UNHEX_ILLEGAL);
    EXPECT_EQ(st->hex_restored, 0);
    auto r = st.convert(text("IL-"), 8);
    // The three characters could still begin IL--41, so they are held and not written.
    EXPECT_EQ(st->pending_len, 3u);
    EXPECT_EQ(st->hex_restored, 0);
    r = st.convert(text("-41"), 8);
    // IL-- and the digits 41 restore the raw byte 0x41. It goes out as that single byte, not as a
    // two-byte UCS-2LE unit.
    EXPECT_EQ(r.out, bytes{0x41});
    EXPECT_EQ(st->pending_len, 0u);
    EXPECT_EQ(st->hex_restored, 1);
    EXPECT_EQ(st->non_id_count, 0u);
}

TEST(engine_state_after_calls, reset_returns_the_byte_order_to_unchosen) {
    engine_state st(&big5p_desc, &ucs2le_desc);
    st.convert({0x41}, 8);
    auto* rec = static_cast<unicode_udata*>(st->to_enc_udata);
    EXPECT_EQ(rec->endianness_assigned, 1u);
    char* none = nullptr;
    EXPECT_EQ(_generic_iconv(st.get(), &none, nullptr, nullptr, nullptr), 0u);
    // The reset clears the record in place: it is the same allocation, so rec is still valid here.
    EXPECT_EQ(st->to_enc_udata, rec);
    EXPECT_EQ(rec->endianness_assigned, 0u);
}

}  // namespace

// A target that reports a full output without an error code must not make
// the engine lose what it was writing.
TEST(silent_target, failed_writes_keep_held_incs_and_characters) {
    engine_state st(&big5p_desc, &silent_ascii_desc, UNHEX_ILLEGAL);
    engine_state::result r = st.convert(text("IL-"), 8);
    ASSERT_EQ(r.ret, 0u);
    char out[8];
    char* op = out;
    // Three characters are held, so room for 2 is one short. The flush must then write none of
    // them, and must supply the E2BIG that the target left out.
    size_t left = 2;
    // Cleared so that the E2BIG below can only come from this call.
    errno = 0;
    EXPECT_EQ(_generic_iconv(st.get(), nullptr, nullptr, &op, &left), FAIL);
    EXPECT_EQ(errno, E2BIG);
    EXPECT_EQ(left, 2u);
    EXPECT_EQ(st->pending_len, 3u) << "held incs dropped";
    left = 3;
    EXPECT_EQ(_generic_iconv(st.get(), nullptr, nullptr, &op, &left), 0u);
    EXPECT_EQ(std::string(out, op), "IL-");

    // Turns restoration off for the plain case: A fills the single byte of room and B must stay in
    // the input.
    st->behavior = 0;
    r = st.convert(text("AB"), 1);
    EXPECT_EQ(r.ret, FAIL);
    EXPECT_EQ(r.err, E2BIG);
    EXPECT_EQ(r.inleft, 1u) << "a character the target did not write was consumed";
}
