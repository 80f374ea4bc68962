// Text kinds: plain text (`txt`, tested at every block start where no other
// kind matched), the text files with a known first line (`tx?`), and the
// text formats with an end marker or a text end (`ps`, `dxf`, `win`).
//
// A text file ends with its text: the data test follows the run of text
// bytes (printable ASCII, tab, line ends, form feed and valid UTF-8) and
// ends the file at the first byte that is not text, so a text file followed
// by zeros or other data is recorded with its exact length.
#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "carve_kind.h"

namespace carve {
namespace {

// ---- Text bytes ---------------------------------------------------------------

// Byte classes: 0 not text, 1 a one-byte character, 2/3/4 the lead byte of
// a UTF-8 sequence of that length.
struct TextTable {
    uint8_t strict[256];  // ASCII text and UTF-8
    uint8_t loose[256];   // ASCII text and any byte from 0x80 (8-bit code pages)
    constexpr TextTable() : strict(), loose() {
        for (int c = 0x20; c < 0x7F; ++c) strict[c] = loose[c] = 1;
        for (int c : {'\t', '\n', '\f', '\r'}) strict[c] = loose[c] = 1;
        for (int c = 0xC2; c <= 0xDF; ++c) strict[c] = 2;
        for (int c = 0xE0; c <= 0xEF; ++c) strict[c] = 3;
        for (int c = 0xF0; c <= 0xF4; ++c) strict[c] = 4;
        for (int c = 0x80; c <= 0xFF; ++c) loose[c] = 1;
    }
};
constexpr TextTable kText;

#if !defined(__SSE2__)
// True when the 8 bytes are all printable ASCII (0x20..0x7E).
inline bool plain8(const uint8_t* p) {
    uint64_t x;
    std::memcpy(&x, p, 8);
    constexpr uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    if (x & highs) return false;
    // A byte below 0x20 borrows into its high bit; 0x7F carries into it.
    return ((x - 0x20 * ones) & ~x & highs) == 0 && ((x + ones) & highs) == 0;
}
#endif

// Number of leading bytes of the 16 at p that are one-byte text characters
// (in the loose table also every byte from 0x80): 16 when all are.
template <bool Loose>
inline unsigned plain_prefix(const uint8_t* p) {
#if defined(__SSE2__)
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Signed compare: below 0x20 also takes the bytes from 0x80.
    unsigned special = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_or_si128(_mm_cmplt_epi8(v, _mm_set1_epi8(0x20)), _mm_cmpeq_epi8(v, _mm_set1_epi8(0x7F)))));
    if (special == 0) return 16;
    const __m128i controls =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\t')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))),
                     _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\f')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\r'))));
    special &= ~static_cast<unsigned>(_mm_movemask_epi8(controls));
    if (Loose) special &= ~static_cast<unsigned>(_mm_movemask_epi8(v));
    return special == 0 ? 16 : static_cast<unsigned>(__builtin_ctz(special));
#else
    if (!plain8(p)) return 0;
    return plain8(p + 8) ? 16 : 8;
#endif
}

struct TextRun {
    size_t bytes;  // text bytes from the start
    size_t chars;  // characters among them (a UTF-8 sequence is one)
    bool cut;      // a UTF-8 sequence is cut by the end of the data
};

// The run of text at p, at most `size` bytes. Strict: ASCII text and valid
// UTF-8; loose: ASCII text and any byte from 0x80.
template <bool Loose = false>
TextRun text_run(const uint8_t* p, size_t size) {
    const uint8_t* table = Loose ? kText.loose : kText.strict;
    size_t i = 0, chars = 0;
    while (i < size) {
        // Runs of multibyte characters stay on the byte path.
        if (p[i] < 0x80 && size - i >= 16) {
            const unsigned plain = plain_prefix<Loose>(p + i);
            i += plain, chars += plain;
            if (plain == 16) continue;
        }
        const uint8_t kind = table[p[i]];
        if (kind == 1) {
            ++i, ++chars;
            continue;
        }
        if (kind == 0) break;
        if (size - i < kind) return {i, chars, true};
        const uint8_t lead = p[i], second = p[i + 1];
        bool ok = (second & 0xC0) == 0x80;
        for (size_t k = 2; k < kind; ++k) ok = ok && (p[i + k] & 0xC0) == 0x80;
        // No overlong forms, no surrogates, nothing above U+10FFFF.
        if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) || (lead == 0xF0 && second < 0x90) ||
            (lead == 0xF4 && second > 0x8F))
            ok = false;
        if (!ok) break;
        i += kind, ++chars;
    }
    return {i, chars, false};
}

// Follows the text from the file position state[0]: ends the file at the
// first byte that is not text, or continues when the window is all text.
int data_text(const uint8_t* window, uint32_t window_size, CarveFile* file) {
    int64_t from = window_index(file, file->state[0], window_size);
    if (from < 0) from = 0;
    if (from >= window_size) return 1;
    const TextRun run = text_run(window + from, window_size - from);
    const uint64_t stop = file->size - window_size / 2 + static_cast<uint64_t>(from) + run.bytes;
    if (run.cut || from + run.bytes == window_size) {
        file->state[0] = stop;
        return 1;
    }
    file->data_end = stop;
    return 2;
}

// ---- Small text helpers ------------------------------------------------------------

bool starts(const uint8_t* p, size_t n, const char* text) {
    const size_t length = std::strlen(text);
    return n >= length && std::memcmp(p, text, length) == 0;
}

bool starts_ci(const uint8_t* p, size_t n, const char* text) {
    const size_t length = std::strlen(text);
    if (n < length) return false;
    for (size_t i = 0; i < length; ++i) {
        uint8_t c = p[i];
        if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
        if (c != static_cast<uint8_t>(text[i])) return false;
    }
    return true;
}

bool has(const uint8_t* p, size_t n, const char* text) { return find_text(p, n, text) != nullptr; }

// Length of the first line (without its line end), or n when it has none.
size_t line_length(const uint8_t* p, size_t n) {
    const void* end = std::memchr(p, '\n', n);
    if (end == nullptr) return n;
    size_t length = static_cast<const uint8_t*>(end) - p;
    if (length > 0 && p[length - 1] == '\r') --length;
    return length;
}

// Start of the line after the first one, or n.
size_t next_line(const uint8_t* p, size_t n) {
    const void* end = std::memchr(p, '\n', n);
    return end == nullptr ? n : static_cast<size_t>(static_cast<const uint8_t*>(end) - p) + 1;
}

// A mail header line: a field name of letters, digits and '-', then ':'.
bool header_field(const uint8_t* p, size_t n) {
    size_t i = 0;
    while (i < n && ((p[i] >= 'A' && p[i] <= 'Z') || (p[i] >= 'a' && p[i] <= 'z') || (p[i] >= '0' && p[i] <= '9') ||
                     p[i] == '-'))
        ++i;
    return i > 0 && i < n && p[i] == ':';
}

// ---- The files in progress that a new text start may not cut ------------------------

bool text_in_progress(const CarveFile* current) {
    return is_kind(current, "txt") || is_kind(current, "tx?") || is_kind(current, "ps") || is_kind(current, "dxf") ||
           is_kind(current, "win");
}

// Files that carry text and metadata packets inside their own data.
bool container_in_progress(const CarveFile* current) {
    return is_kind(current, "jpg") || is_kind(current, "pdf") || is_kind(current, "doc") || is_kind(current, "zip");
}

// The block lies inside the file in progress by that file's own structures:
// its parse position or declared end is past the start of this block.
bool inside_current(const CarveFile* current) {
    return current != nullptr && current->kind != nullptr && current->data_test != nullptr &&
           current->declared_size > current->size;
}

// Markers of metadata embedded in pictures and documents.
bool embedded_metadata(const uint8_t* p, size_t n) {
    return has(p, n, "<?xpacket") || has(p, n, "<rdf:") || has(p, n, "8BIM") || has(p, n, "adobe") ||
           has(p, n, "Adobe") || has(p, n, "exif:") || has(p, n, "<dict>");
}

// ---- Text files with a known first line ----------------------------------------------

// Refines or refuses a signature by the text that follows; `n` bytes of text
// are readable from the block start. Returns the extension or null.
using Refine = const char*(const uint8_t* p, size_t n, const char* extension);

const char* refine_calendar(const uint8_t* p, size_t n, const char*) {
    return has(p, n, "VERSION:1.0") ? "vcs" : "ics";
}

const char* refine_mime(const uint8_t* p, size_t n, const char*) { return has(p, n, "IncrediMail") ? "imm" : "eml"; }

// A mailbox "From " line is followed by header fields.
const char* refine_from(const uint8_t* p, size_t n, const char* extension) {
    const size_t second = next_line(p, std::min<size_t>(n, 512));
    if (second >= n || !header_field(p + second, n - second)) return nullptr;
    return extension;
}

// "package" starts a Perl module ("package Foo::Bar;") or a Java source
// ("package org.example;").
const char* refine_package(const uint8_t* p, size_t n, const char*) {
    if (n < 9 || p[7] != ' ') return nullptr;
    const size_t line = line_length(p, n);
    const uint8_t* name = p + 8;
    // The name, then ';' (or a Perl block).
    size_t name_length = 0;
    while (name_length < line - 8) {
        const uint8_t c = name[name_length];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == ':' ||
              c == '.'))
            break;
        ++name_length;
    }
    size_t i = name_length;
    while (i < line - 8 && name[i] == ' ') ++i;
    if (name_length == 0 || i == line - 8 || (name[i] != ';' && name[i] != '{')) return nullptr;
    if (has(name, name_length, "::") || has(p, n, "\nuse ") || has(p, n, "\nsub ")) return "pm";
    if (has(name, name_length, ".") || has(p, n, "\nimport ") || has(p, n, "class ")) return "java";
    return "pm";
}

// ASCII STL: "solid name" then facets.
const char* refine_solid(const uint8_t* p, size_t n, const char* extension) {
    return has(p, n, "facet") || has(p, n, "endsolid") ? extension : nullptr;
}

// A cue sheet names its tracks.
const char* refine_cue(const uint8_t* p, size_t n, const char* extension) {
    return has(p, n, "TRACK") ? extension : nullptr;
}

const char* refine_xml(const uint8_t* p, size_t n, const char* extension) {
    return has(p, n, "http://www.w3.org/1999/xhtml") ? "xhtml" : extension;
}

struct TextSignature {
    uint32_t offset;
    const char* text;
    const char* extension;
    Refine* refine;
    bool mail;      // mail starts continue a mailbox in progress
    bool metadata;  // metadata packets live inside pictures and documents
};

// The text signatures of `tx?` and the extension each gives.
constexpr TextSignature kTextSignatures[] = {
    {0, "Opera Hotlist version 2.0", "adr", nullptr, false, false},
    {0, "#!/bin/bash", "sh", nullptr, false, false},
    {0, "VERSION 1.0 CLASS\r\nBEGIN", "cls", nullptr, false, false},
    {0, "REM GENRE ", "cue", nullptr, false, false},
    {0, "FILE \"", "cue", &refine_cue, false, false},
    {4, "SC V10", "sc", nullptr, false, false},
    {0, "TABLE\r\n0,1\r\n", "dif", nullptr, false, false},
    {0, "1\t\t\t\t\tthis file\t", "tsv", nullptr, false, false},
    {0, "DatasetHeader Begin", "ers", nullptr, false, false},
    {0, "BEGIN:VCALENDAR", "ics", &refine_calendar, false, false},
    {0, "MIME-Version:", "eml", &refine_mime, true, false},
    {0, "{\"title\":\"\",\"id\":1,\"dateAdded\":", "json", nullptr, false, false},
    {0, "#!/bin/ksh", "sh", nullptr, false, false},
    {0, "#LyX 1.", "lyx", nullptr, false, false},
    {0, "#EXTM3U", "m3u", nullptr, false, false},
    {0, "From ", "eml", &refine_from, true, false},
    {0, "Model {", "mdl", nullptr, false, false},
    {0, "--- Mnemosyne Data Base --- Format Version 2 ---", "mem", nullptr, false, false},
    {0, "// <!-- <mdb:mork:z", "mork", nullptr, false, false},
    {0, "-- MySQL dump ", "sql", nullptr, false, false},
    {0, "package", "pm", &refine_package, false, false},
    {0, "-- phpMyAdmin SQL Dump", "sql", nullptr, false, false},
    {0, "--\n-- PostgreSQL database cluster dump", "sql", nullptr, false, false},
    {0, "--\r\n-- PostgreSQL database cluster dump", "sql", nullptr, false, false},
    {0, "rtsp://", "ram", nullptr, false, false},
    {0, "REGEDIT4", "reg", nullptr, false, false},
    {0, "Return-Path: ", "eml", nullptr, true, false},
    {0, "<REAPER_PROJECT ", "rpp", nullptr, false, false},
    {0, "{\\rtf", "rtf", nullptr, false, false},
    {0, "#!/bin/sh", "sh", nullptr, false, false},
    {0, "ID;PSCALC3", "slk", nullptr, false, false},
    {0, "solid ", "stl", &refine_solid, false, false},
    {0, "ISO-10303-21;", "stp", nullptr, false, false},
    {0, "[InternetShortcut]", "url", nullptr, false, false},
    {0, "<?wpl version=\"1.0\"?>", "wpl", nullptr, false, false},
    {0, "<?xml version=", "xml", &refine_xml, false, true},
    {0, "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"", "xmp", nullptr, false, true},
};

struct SignatureMatch {
    const TextSignature* signature;
    const char* extension;
    size_t end;  // offset behind the signature text (and its zero byte, if any)
};

// The text signature the block starts with, refined by the text behind it.
SignatureMatch match_text_signature(const uint8_t* block, size_t size) {
    for (const TextSignature& s : kTextSignatures) {
        const size_t length = std::strlen(s.text);
        if (!inside(size, s.offset, length) || std::memcmp(block + s.offset, s.text, length) != 0) continue;
        const size_t scan = std::min<size_t>(size, 2048);
        const char* extension = s.refine ? s.refine(block, scan, s.extension) : s.extension;
        if (extension == nullptr) return {};
        size_t end = s.offset + length;
        if (end < size && block[end] == 0) ++end;
        return {&s, extension, end};
    }
    return {};
}

// ---- Plain text: openings and content ----------------------------------------------------

// "#!" interpreter lines.
const char* interpreter(const uint8_t* p, size_t line) {
    if (has(p, line, "perl")) return "pl";
    if (has(p, line, "python")) return "py";
    if (has(p, line, "ruby")) return "rb";
    if (has(p, line, "sh")) return "sh";  // sh, bash, ksh, zsh, dash
    return nullptr;
}

// Script and markup openings that tell the kind by the first bytes.
const char* opening(const uint8_t* p, size_t n) {
    if (starts_ci(p, n, "<%@ language=")) {
        size_t i = 13;
        while (i < n && (p[i] == '"' || p[i] == '\'' || p[i] == ' ')) ++i;
        if (starts_ci(p + i, n - i, "vbscript")) return "asp";
    }
    if (starts_ci(p, n, "<?php")) return "php";
    if (starts(p, n, "#include")) return "c";
    if (starts_ci(p, n, "[autorun]")) return "inf";
    if (starts_ci(p, n, "begin:vcard")) return "vcf";
    if (starts_ci(p, n, "@echo off")) return "bat";
    if (starts_ci(p, n, "<html") || starts_ci(p, n, "<!doctype html")) return "html";
    if (starts(p, n, "\\begin{") || starts(p, n, "\\documentclass")) return "tex";
    if (starts(p, n, "#!")) return interpreter(p, line_length(p, n));
    if (starts(p, n, "<?xml")) return has(p, n, "http://www.w3.org/1999/xhtml") ? "xhtml" : "xml";
    return nullptr;
}

// "rem" as a batch-file comment: a weak opening, not trusted inside containers.
bool batch_comment(const uint8_t* p, size_t n) {
    return starts_ci(p, n, "rem") && n > 3 && (p[3] == ' ' || p[3] == '\r' || p[3] == '\n');
}

size_t count_byte(const uint8_t* p, size_t n, uint8_t c) { return static_cast<size_t>(std::count(p, p + n, c)); }

// CSV: the first two lines are complete and have the same number (>= 2) of
// commas or semicolons.
bool csv_lines(const uint8_t* p, size_t n) {
    const size_t first = next_line(p, n);
    if (first >= n) return false;
    const size_t second = next_line(p + first, n - first);
    if (first + second >= n) return false;
    for (uint8_t sep : {uint8_t{','}, uint8_t{';'}}) {
        const size_t a = count_byte(p, first, sep), b = count_byte(p + first, second, sep);
        if (a >= 2 && a == b) return true;
    }
    return false;
}

// JSON: an object whose first member name starts, or an array of objects or texts.
bool json_start(const uint8_t* p, size_t n) {
    size_t i = 0;
    auto blank = [&] {
        while (i < n && (p[i] == ' ' || p[i] == '\t' || p[i] == '\r' || p[i] == '\n')) ++i;
    };
    blank();
    if (i >= n || (p[i] != '{' && p[i] != '[')) return false;
    const uint8_t open = p[i++];
    blank();
    if (i >= n) return false;
    return p[i] == '"' || (open == '[' && p[i] == '{');
}

// INI: a "[section]" line followed by "key=value" lines.
bool ini_start(const uint8_t* p, size_t n) {
    if (n == 0 || p[0] != '[') return false;
    const size_t line = line_length(p, n);
    if (line < 3 || p[line - 1] != ']') return false;
    const size_t second = next_line(p, n);
    return second < n && std::memchr(p + second, '=', line_length(p + second, n - second)) != nullptr;
}

// Content heuristics over the first `n` bytes of text.
const char* content_kind(const uint8_t* p, size_t n) {
    if (has(p, n, "<%@ page") || has(p, n, "<jsp:")) return "jsp";
    if (has(p, n, "<%")) return "asp";
    if (has(p, n, "<?php")) return "php";
    if (has(p, n, "<html") || has(p, n, "<HTML") || has(p, n, "<!DOCTYPE html") || has(p, n, "<!doctype html"))
        return "html";
    if (has(p, n, "\\documentclass") || has(p, n, "\\begin{document}") || has(p, n, "\\section{")) return "tex";
    if (has(p, n, "import java.") || has(p, n, "public class ") || has(p, n, "public static void main")) return "java";
    if (starts(p, n, "#ifndef ") || starts(p, n, "#pragma once")) return "h";
    if (has(p, n, "#include <") || has(p, n, "#include \"") || has(p, n, "int main(")) return "c";
    if (starts_ci(p, n, "[version]") && has(p, n, "Signature=")) return "inf";
    if (ini_start(p, n)) return "ini";
    if (json_start(p, n)) return "json";
    if (has(p, n, "      PROGRAM ") || has(p, n, "      SUBROUTINE ") || has(p, n, "      IMPLICIT ")) return "f";
    if (csv_lines(p, n)) return "csv";
    return "txt";
}

// Mail saved by a mail program: the message length in decimal on the first
// line, then the message.
bool emlx_start(const uint8_t* p, size_t n, uint64_t* message_end) {
    size_t digits = 0;
    uint64_t value = 0;
    while (digits < n && digits <= 10 && p[digits] >= '0' && p[digits] <= '9') value = value * 10 + (p[digits++] - '0');
    if (digits == 0 || digits > 10 || digits >= n || p[digits] != '\n') return false;
    const uint8_t* message = p + digits + 1;
    const size_t left = n - digits - 1;
    if (!starts(message, left, "Return-Path: ") && !starts(message, left, "Received: from")) return false;
    *message_end = value + digits + 1;
    return true;
}

bool blank_in(const uint8_t* p, size_t n) {
    return std::memchr(p, ' ', n) || std::memchr(p, '\n', n) || std::memchr(p, '\t', n) || std::memchr(p, '\r', n);
}

// Text without a known opening is only taken where it reads like text: long
// enough (a short run counts when zeros follow it, as the slack behind a
// small file does), and at least half letters, digits and blanks rather
// than the punctuation that runs of random bytes are full of.
bool reads_like_text(const uint8_t* p, const TextRun& run, size_t scan) {
    constexpr size_t kLongRun = 32, kShortRun = 10;
    const bool zeros_follow = run.bytes < scan && p[run.bytes] == 0;
    if (run.chars < kLongRun && !(run.chars >= kShortRun && zeros_follow)) return false;
    size_t plain = 0;
    for (size_t i = 0; i < run.bytes; ++i) {
        const uint8_t c = p[i];
        const bool alnum = (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
        plain += alnum || c == ' ' || c == '\n' || c == '\r' || c == '\t' || c >= 0x80;
    }
    return plain * 2 >= run.bytes;
}

// ---- PostScript -------------------------------------------------------------------------
// The document ends after "%%EOF" at a line start (and its line end);
// documents embedded between "%%BeginDocument" and "%%EndDocument" carry
// their own "%%EOF". state[0] = file position where the scan goes on,
// state[1] = depth of embedded documents.

int data_ps(const uint8_t* window, uint32_t window_size, CarveFile* file) {
    int64_t from = window_index(file, file->state[0], window_size);
    if (from < 1) from = 1;                              // a DSC comment is never the file's first byte
    const uint64_t base = file->size - window_size / 2;  // file position of window index 0
    size_t i = static_cast<size_t>(from);
    while (i + 1 < window_size) {
        const auto* hit = static_cast<const uint8_t*>(memmem(window + i, window_size - i, "%%", 2));
        if (hit == nullptr) {
            i = window_size - 1;  // a '%' at the end may begin "%%"
            break;
        }
        const size_t at = static_cast<size_t>(hit - window);
        const size_t left = window_size - at;
        if (window[at - 1] == '\n' || window[at - 1] == '\r') {
            if (left >= 7 && std::memcmp(hit + 2, "EOF", 3) == 0) {
                if (file->state[1] == 0) {
                    size_t end = at + 5;
                    if (window[end] == '\r') ++end;
                    if (window[end] == '\n') ++end;
                    file->data_end = base + end;
                    return 2;
                }
            } else if (left < 15) {
                i = at;  // the comment's keyword is not in view yet
                break;
            } else if (std::memcmp(hit + 2, "BeginDocument", 13) == 0) {
                ++file->state[1];
            } else if (std::memcmp(hit + 2, "EndDocument", 11) == 0 && file->state[1] > 0) {
                --file->state[1];
            }
        }
        i = at + 2;
    }
    file->state[0] = base + i;
    return 1;
}

// ---- DXF ------------------------------------------------------------------------------------
// Group code lines and value lines; the drawing ends with the group 0 value
// "EOF" and its line end. Text in 8-bit code pages is allowed. A byte that
// is not text before the end marker ends the file there.

// True when the line ending just before `eol` (the index of the '\r' or
// '\n' that ends it) is a group code 0; `low` is the first index to look at.
bool group_zero_before(const uint8_t* w, size_t eol, size_t low, bool low_is_file_start) {
    size_t k = eol;
    while (k > low && w[k - 1] == ' ') --k;
    if (k == low || w[k - 1] != '0') return false;
    --k;
    while (k > low && w[k - 1] == ' ') --k;
    if (k == low) return low_is_file_start;
    return w[k - 1] == '\n';
}

int data_dxf(const uint8_t* window, uint32_t window_size, CarveFile* file) {
    int64_t from = window_index(file, file->state[0], window_size);
    if (from < 0) from = 0;
    if (from >= window_size) return 1;
    const int64_t file_start = window_index(file, 0, window_size);
    const size_t low = static_cast<size_t>(std::max<int64_t>(file_start, 0));
    const uint64_t base = file->size - window_size / 2;
    const TextRun run = text_run<true>(window + from, window_size - from);
    const size_t stop = static_cast<size_t>(from) + run.bytes;
    // Look a little behind the scan position for a marker cut by the last window end.
    size_t i = std::max<size_t>(static_cast<size_t>(from) >= 16 ? from - 16 : 0, low);
    while (i < stop) {
        const auto* hit = static_cast<const uint8_t*>(memmem(window + i, stop - i, "EOF", 3));
        if (hit == nullptr) break;
        const size_t at = static_cast<size_t>(hit - window);
        i = at + 1;
        if (at < low + 2 || window[at - 1] != '\n') continue;
        const size_t eol = window[at - 2] == '\r' ? at - 2 : at - 1;
        if (!group_zero_before(window, eol, low, file_start >= 0)) continue;
        size_t end = at + 3;
        if (end + 2 > window_size) {
            // The line end is not in view yet: look again with the next block.
            file->state[0] = base + at;
            return 1;
        }
        if (window[end] == '\r') ++end;
        if (window[end] == '\n') ++end;
        if (end == at + 3 && kText.loose[window[end]] != 0) continue;  // "EOF" is only the start of a value
        file->data_end = base + end;
        return 2;
    }
    if (run.cut || stop == window_size) {
        file->state[0] = base + stop;
        return 1;
    }
    file->data_end = base + stop;
    return 2;
}

}  // namespace

int header_text_signature(const uint8_t* block, uint32_t read_size, int, const CarveFile* current, CarveFile* found) {
    const SignatureMatch match = match_text_signature(block, read_size);
    if (match.signature == nullptr) return 0;
    if (inside_current(current)) return 0;
    // A mail start inside a mailbox in progress belongs to it; metadata
    // packets belong to the picture or document around them.
    if (match.signature->mail && text_in_progress(current)) return 0;
    if (match.signature->metadata &&
        (container_in_progress(current) || is_kind(current, "psd") || is_kind(current, "tif")))
        return 0;
    found->extension = match.extension;
    found->state[0] = match.end;
    found->data_test = &data_text;
    return 1;
}

// Most binary blocks (and every zero block) fail on the first byte.
bool text_may_start(const uint8_t* block, uint32_t read_size) { return read_size != 0 && kText.strict[block[0]] != 0; }

int header_txt(const uint8_t* block, uint32_t read_size, int, const CarveFile* current, CarveFile* found) {
    if (!text_may_start(block, read_size)) return 0;
    if (text_in_progress(current) || inside_current(current)) return 0;
    const size_t scan = std::min<size_t>(read_size, 2048);
    const TextRun run = text_run(block, scan);
    if (run.chars < 10 || !blank_in(block, run.bytes)) return 0;
    const uint8_t* p = block;
    const size_t n = run.bytes;

    const char* extension = nullptr;
    bool strong = true;  // a script or markup opening
    uint64_t message_end = 0;
    if (emlx_start(p, n, &message_end)) {
        extension = "emlx";
        found->declared_size = message_end;
    } else if (const SignatureMatch match = match_text_signature(p, n); match.signature != nullptr) {
        extension = match.extension;
        strong = !match.signature->metadata && !match.signature->mail;
    } else if ((extension = opening(p, n)) == nullptr) {
        // Inside pictures and documents plain text is their own.
        if (container_in_progress(current) || !reads_like_text(p, run, scan)) return 0;
        strong = false;
        extension = batch_comment(p, n) ? "bat" : content_kind(p, n);
    }
    // Inside pictures and documents only a script or markup opening starts a
    // file, and never next to their metadata.
    if (container_in_progress(current) && (!strong || embedded_metadata(p, n))) return 0;
    found->extension = extension;
    found->state[0] = 0;
    found->data_test = &data_text;
    return 1;
}

HeaderPrecheck* precheck_of(HeaderTest* test) { return test == &header_txt ? &text_may_start : nullptr; }

int header_ps(const uint8_t* block, uint32_t read_size, int, const CarveFile* current, CarveFile* found) {
    // "%!PS-Adobe-" and a version "n.n"; an embedded EPS starts the same way.
    if (read_size < 16 || std::memcmp(block, "%!PS-Adobe-", 11) != 0 || is_kind(current, "ps")) return 0;
    if (block[11] < '1' || block[11] > '9' || block[12] != '.' || block[13] < '0' || block[13] > '9') return 0;
    const size_t line = line_length(block, std::min<size_t>(read_size, 256));
    found->extension = has(block, line, "EPSF") ? "eps" : "ps";
    found->state[0] = 0;
    found->state[1] = 0;
    found->data_test = &data_ps;
    return 1;
}

int header_dxf(const uint8_t* block, uint32_t read_size, int, const CarveFile* current, CarveFile* found) {
    if (read_size < 64 || is_kind(current, "dxf")) return 0;
    const size_t n = std::min<size_t>(read_size, 256);
    const bool section = starts(block, n, "  0\nSECTION") || starts(block, n, "  0\r\nSECTION");
    if (!section && !starts(block, n, "999\ndxflib") && !starts(block, n, "999\r\ndxflib")) return 0;
    if (text_run<true>(block, 64).bytes < 64) return 0;
    if (section) {
        // "  0" SECTION, then the group code 2 that names the section.
        const size_t second = next_line(block, n);
        const size_t third = second + next_line(block + second, n - second);
        if (third >= n || line_length(block + third, n - third) != 3 || !starts(block + third, n - third, "  2"))
            return 0;
    }
    found->extension = "dxf";
    found->state[0] = 0;
    found->data_test = &data_dxf;
    return 1;
}

int header_win(const uint8_t* block, uint32_t read_size, int, const CarveFile* current, CarveFile* found) {
    // The BOM, "Opera Preferences version 2." and a minor version on its own line.
    constexpr size_t kPrefix = 31;
    if (read_size < 64 || !starts(block, kPrefix, "\xEF\xBB\xBFOpera Preferences version 2.") ||
        is_kind(current, "win"))
        return 0;
    size_t i = kPrefix;
    while (i < 40 && block[i] >= '0' && block[i] <= '9') ++i;
    if (i == kPrefix || (block[i] != '\n' && block[i] != '\r')) return 0;
    found->extension = "win";
    found->state[0] = 0;
    found->data_test = &data_text;
    return 1;
}

}  // namespace carve
