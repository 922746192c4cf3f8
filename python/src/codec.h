// Conversions between Python objects and the bytes of an encoding through
// the modules: the codec's decoding and encoding, with Python's error
// handlers called where a module stops.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "icv/loader.h"

namespace icvpy {

namespace py = pybind11;

// A growing buffer of uninitialised bytes: conversions write into it and
// it doubles when a module says it is full.
class Output {
public:
    explicit Output(std::size_t capacity);
    Output(Output&&) = default;
    Output& operator=(Output&&) = default;
    virtual ~Output() = default;
    std::span<char> room() { return {data_ + used_, capacity_ - used_}; }
    void reserve(std::size_t more);  // at least this much room
    void grow() { reserve(capacity_ - used_ + 1); }
    void append(std::span<const char> bytes);
    const char* data() const { return data_; }
    std::size_t used() const { return used_; }
    std::size_t capacity() const { return capacity_; }
    void add(std::size_t written) { used_ += written; }
    void truncate(std::size_t used) { used_ = used; }

protected:
    // A buffer whose storage another object holds.
    Output(char* data, std::size_t capacity) : data_(data), capacity_(capacity) {}
    // Storage of this capacity that holds the bytes used so far.
    virtual char* reallocate(std::size_t capacity);

private:
    std::unique_ptr<char[]> owned_;
    char* data_;
    std::size_t capacity_;
    std::size_t used_ = 0;
};

// An Output that is a bytes object: an encoding writes into the object it
// returns, which saves copying its result (17 MB for 16 MB of Chinese text).
// Growing takes the GIL, which a conversion may have let go.
class BytesOutput : public Output {
public:
    explicit BytesOutput(std::size_t capacity);
    BytesOutput(BytesOutput&&) = delete;
    ~BytesOutput() override { Py_XDECREF(bytes_); }
    // The bytes written, as the object itself: the buffer is spent.
    py::bytes finish();

private:
    BytesOutput(PyObject* bytes, std::size_t capacity);
    char* reallocate(std::size_t capacity) override;
    PyObject* bytes_;
};

// An Output that is a str of two-byte characters: a decoding writes its
// UCS-2LE units into the str it returns, which saves copying them (and, for
// a large text, mapping the pages of a second buffer). Growing takes the GIL.
class StrOutput : public Output {
public:
    explicit StrOutput(std::size_t capacity);
    StrOutput(StrOutput&&) = delete;
    ~StrOutput() override { Py_XDECREF(str_); }
    // The units written, as a str: the object itself where a character needs
    // two bytes, else (a str takes the narrowest form its characters allow)
    // a copy in one byte a character. The buffer is spent.
    py::str finish();

private:
    StrOutput(PyObject* str, std::size_t capacity);
    char* reallocate(std::size_t capacity) override;
    PyObject* str_;
};

// What an errors= name asks of the modules, beside the handler it names.
struct ErrorMode {
    std::string name;            // the handler Python looks up
    std::uint32_t behavior = 0;  // bits the module applies itself
    bool module_non_id = false;  // the module handles unmappable characters
};
ErrorMode error_mode(const std::string& errors, bool encoding);

// The two forms of text on the Python side of a module: the code units of
// a str whose characters all lie in the BMP (UCS-2LE), and UTF-8, which
// holds the rest. A decoding writes the first while the module's count of
// characters the form lacks stays 0; an encoding reads a str's own units
// where it has two bytes a character.
enum class Form { ucs2, utf8 };

// Where a decoding or an encoding gets its conversions from, each opened
// when first needed.
class Conversions {
public:
    virtual ~Conversions() = default;
    virtual bool has(Form form) = 0;  // whether the module folder has the module
    virtual icv::Conversion& get(Form form) = 0;
};

// Decodes in, through out (a buffer an incremental decoder keeps, so that
// its pages are not mapped again for every call) where its units do not go
// into the str itself. object is the Python
// object of in that exceptions name, made from in when null. When final is
// false, an incomplete character at the end is left: *kept says where it
// begins.
py::str decode(Conversions& convs, std::span<const char> in, py::handle object, const ErrorMode& mode,
               const std::string& codec, bool final, bool restore_hex, Output& out, std::size_t* kept);

// Encodes text; final writes out what the module holds back. Only with
// any_form may a call read the str's own units, which a conversion that
// holds part of the text from an earlier call cannot switch to.
py::bytes encode(Conversions& convs, py::handle text, const ErrorMode& mode, const std::string& codec, bool final,
                 bool any_form);

}  // namespace icvpy
