// Tests of the text kinds: plain text (tried at every block start, so it
// must refuse binary data and blocks of files in progress), the text files
// with a known first line, and the exact end of a text file at its first
// byte that is not text.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "carve_harness.h"

namespace {

using carve::CarveFile;
using carve_test::carve_alone;
using carve_test::make_kind;

// The extension given here names the kind, not the result: the header check picks one for each
// text, so this same kind yields php, csv or emlx further down.
const carve::Kind kTxt = make_kind("txt", &carve::header_txt);
const carve::Kind kSignatures = make_kind("tx?", &carve::header_text_signature);

// The string's own length counts, so zero bytes inside a std::string would be kept. A char pointer
// passed here is first turned into a string and ends at its first zero.
std::vector<uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

// `text`, a zero byte and noise behind it.
std::vector<uint8_t> text_then_noise(const std::string& text) {
    // The zero lands at index text.size(), so a text that ends at its first non-text byte has
    // exactly the length of `text`. The tests compare sizes on that basis.
    std::vector<uint8_t> out = bytes(text);
    // Without this zero the first noise byte could happen to be printable and lengthen the text by
    // chance.
    out.push_back(0);
    // The fixed seed puts the same 3000 bytes behind each text, so a failure repeats from run to
    // run.
    std::mt19937 rng(3);
    for (int i = 0; i < 3000; ++i) out.push_back(static_cast<uint8_t>(rng()));
    return out;
}

// A file in progress of the given kind.
struct InProgress {
    // The members form a chain: `file` points at `stat`, and `stat` points at `kind`. A copy would
    // still point into the object it came from, so the tests build each one in place, pass the
    // address of `file` and keep the object alive during the call.
    carve::Kind kind;
    carve::KindStat stat;
    CarveFile file = {};
    // No header check is given, since the object stands for a file that has already been started.
    // What the tests vary is its extension and, in one case, its sizes.
    explicit InProgress(const char* extension) : kind(make_kind(extension, nullptr)), stat{0, &kind, 0} {
        file.kind = &stat;
    }
};

// Gives exactly `size` bytes of readable text, in lines of 67 bytes. The end may fall inside a
// word or on a blank: 1300 is 19 lines plus 27 bytes, which is "the recovery of lost files " with
// its last blank.
std::string prose(size_t size) {
    static const char* const kWords[] = {"the",    "recovery", "of",        "lost", "files", "is",     "a",
                                         "matter", "of",       "patience,", "care", "and",   "luck.\n"};
    std::string out;
    // The thirteenth word brings its own line break, so it gets no blank. The loop may overshoot
    // by part of a word, and the resize below then only ever shortens.
    for (size_t i = 0; out.size() < size; ++i) out += std::string(kWords[i % 13]) + (i % 13 == 12 ? "" : " ");
    out.resize(size);
    return out;
}

// ---- Text with a known first line ------------------------------------------------------

TEST(CarveTextKinds, SignaturesGiveTheirExtensionAndEndWithTheText) {
    // Two texts share the same xml first line and two share BEGIN:VCALENDAR, so the extension
    // can't be told from the first line alone. The json text has no line break at its end, which
    // must not cost it a byte.
    const struct {
        std::string text;
        const char* extension;
    } cases[] = {
        {"{\\rtf1\\ansi\\deff0 {\\fonttbl {\\f0 Times;}} Hello}\n", "rtf"},
        {"<?xml version=\"1.0\"?>\n<note><to>Tove</to></note>\n", "xml"},
        {"<?xml version=\"1.0\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\"><body/></html>\n", "xhtml"},
        {"REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Test]\r\n\"Value\"=\"1\"\r\n", "reg"},
        {"#!/bin/bash\necho hello world\n", "sh"},
        {"ID;PSCALC3\r\nC;Y1;X1;K\"cell\"\r\nE\r\n", "slk"},
        {"ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION(('part'),'2;1');\nENDSEC;\n", "stp"},
        {"BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n", "ics"},
        {"BEGIN:VCALENDAR\r\nVERSION:1.0\r\nEND:VCALENDAR\r\n", "vcs"},
        {"Return-Path: <alice@example.org>\nSubject: hello\n\nbody text\n", "eml"},
        {"MIME-Version: 1.0\r\nX-Mailer: IncrediMail (5)\r\nSubject: hi\r\n\r\ntext\r\n", "imm"},
        {"From alice@example.org Mon Jan  1 00:00:00 2024\nReturn-Path: <alice@example.org>\n\nhi\n", "eml"},
        {"#EXTM3U\n#EXTINF:123,Artist - Title\nsong.mp3\n", "m3u"},
        {"{\"title\":\"\",\"id\":1,\"dateAdded\":1300000000000000,\"children\":[]}", "json"},
        {"-- MySQL dump 10.13\n--\n-- Host: localhost\n", "sql"},
        {"--\r\n-- PostgreSQL database cluster dump\r\n--\r\n", "sql"},
        {"solid cube\n  facet normal 0 0 1\n    outer loop\n", "stl"},
        {"[InternetShortcut]\r\nURL=http://example.org/\r\n", "url"},
        {"<?wpl version=\"1.0\"?>\n<smil><head/></smil>\n", "wpl"},
        {"<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"test\">\n</x:xmpmeta>\n", "xmp"},
        {"#LyX 1.6 created this file.\n\\lyxformat 345\n", "lyx"},
        {"Model {\n  Name \"engine\"\n}\n", "mdl"},
        {"// <!-- <mdb:mork:z v=\"1.4\"/> -->\n< <(a=c)> >\n", "mork"},
        {"<REAPER_PROJECT 0.1 \"6.0\" 1600000000\n>\n", "rpp"},
        {"package Foo::Bar;\nuse strict;\n1;\n", "pm"},
        {"package org.example.app;\n\nimport java.util.List;\n", "java"},
        {"DatasetHeader Begin\n\tVersion = \"7.0\"\nDatasetHeader End\n", "ers"},
        {"TABLE\r\n0,1\r\n\"EXCEL\"\r\n", "dif"},
        {"REM GENRE Rock\nFILE \"a.wav\" WAVE\n  TRACK 01 AUDIO\n", "cue"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // With 512 the text ends in the first of several blocks. With 4096 the text, the zero and
        // the noise together don't fill one block, so the end must be found in a short block too.
        for (uint32_t block : {512u, 4096u}) {
            const auto out = carve_alone(kSignatures, text_then_noise(c.text), block);
            ASSERT_TRUE(out.accepted);
            EXPECT_EQ(out.extension, c.extension);
            EXPECT_TRUE(out.ended_by_test);
            EXPECT_EQ(out.size, c.text.size());
        }
    }
    // "SC V10" stands at 4, behind four bytes that need not be text.
    std::vector<uint8_t> sc = {0x01, 0x00, 0xFF, 0x02};
    // The text is 20 bytes long, 15 for the first line and 5 for the second. The four bytes before
    // it belong to the file, hence 24 in all. A text check that began at 0 would stop at the zero
    // at index 1 at the latest.
    const std::vector<uint8_t> rest = text_then_noise("SC V10 sheet 1\nA1=5\n");
    sc.insert(sc.end(), rest.begin(), rest.end());
    const auto out = carve_alone(kSignatures, sc);
    ASSERT_TRUE(out.accepted);
    EXPECT_EQ(out.size, 4u + 20u);
}

TEST(CarveTextKinds, WeakSignaturesNeedTheirFormat) {
    // Each text shares its first word with an accepted case above but lacks what follows there: an
    // address and date after From, a facet line after solid, a sound file type after FILE, a name
    // closed by a semicolon after package.
    for (const char* text :
         {"From the desk of the director: all is well.\n", "solid state drives are faster than disks.\n",
          "FILE \"report.doc\" is missing from the archive.\n", "package deal for the holidays\n"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(carve_alone(kSignatures, text_then_noise(text)).accepted);
        // Plain text takes them instead.
        const auto out = carve_alone(kTxt, text_then_noise(text));
        ASSERT_TRUE(out.accepted);
        EXPECT_EQ(out.extension, "txt");
    }
}

TEST(CarveTextKinds, SignaturesInsideFilesInProgress) {
    const std::vector<uint8_t> mail = text_then_noise("Return-Path: <bob@example.org>\nSubject: x\n\nhi\n");
    InProgress mailbox("txt");
    // A mailbox is itself text that holds many messages, so a mail header at a block start must
    // not split it. The same bytes inside a picture do start a new file.
    EXPECT_FALSE(carve_alone(kSignatures, mail, 512, &mailbox.file).accepted);
    InProgress picture("jpg");
    EXPECT_TRUE(carve_alone(kSignatures, mail, 512, &picture.file).accepted);

    // Here the answers swap: a picture carries such a packet as its own metadata, while a text
    // file in progress doesn't hold it back. Refusal thus depends on the pair of kinds, not on
    // either one alone.
    const std::vector<uint8_t> xmp = text_then_noise("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n</x:xmpmeta>\n");
    EXPECT_FALSE(carve_alone(kSignatures, xmp, 512, &picture.file).accepted);
    EXPECT_TRUE(carve_alone(kSignatures, xmp, 512, &mailbox.file).accepted);
}

// ---- Plain text ----------------------------------------------------------------------------

TEST(CarveTextKinds, PlainTextEndsAtItsLastTextByte) {
    // 1300 ends inside a block for both block sizes. 1024 is exactly two blocks of 512, so there
    // the first byte that is not text opens the next block. 10000 runs into a third block of 4096.
    for (size_t size : {size_t{1300}, size_t{1024}, size_t{10000}}) {
        std::string text = prose(size);
        std::vector<uint8_t> data = bytes(text);
        data.resize(size + 8192, 0);  // zero padding behind the file
        for (uint32_t block : {512u, 4096u}) {
            SCOPED_TRACE("size " + std::to_string(size) + ", block " + std::to_string(block));
            const auto out = carve_alone(kTxt, data, block);
            ASSERT_TRUE(out.accepted);
            EXPECT_EQ(out.extension, "txt");
            EXPECT_TRUE(out.ended_by_test);
            EXPECT_EQ(out.size, size);
            // The data taken may run past the text's end, but not through all the padding. For
            // 1300 bytes and blocks of 512 the limit is 1812 / 512 = 3 blocks plus one, or 2048
            // bytes.
            EXPECT_LE(out.file.size, (size + block) / block * block + block);
        }
    }
}

// UTF-8 sequences are text wherever block ends cut them; a broken sequence
// ends the text.
TEST(CarveTextKinds, Utf8IsTextAndBrokenSequencesEndIt) {
    std::string text;
    // The pieces hold sequences of two, three and four bytes. The euro sign's literal is split
    // because a hex escape takes in all hex digits behind it, and the 5 would become part of it.
    const char* const pieces[] = {"caf\xC3\xA9 ",
                                  "\xE2\x82\xAC"
                                  "5 ",
                                  "smile \xF0\x9F\x98\x80 ", "na\xC3\xAFve\n", "\xE6\x96\x87\xE5\xAD\x97 "};
    // One round of pieces is 36 bytes, which doesn't divide 512. Byte 512 is offset 8 of the
    // fifteenth round, the last byte of the euro sign, so the first block end cuts that sequence
    // after two bytes. Whole pieces are added, so the text itself ends cleanly.
    for (int i = 0; text.size() < 6000; ++i) text += pieces[i % 5];
    std::vector<uint8_t> data = bytes(text);
    const size_t size = data.size();
    data.push_back(0xC3);  // a lead byte without its continuation
    data.push_back('(');
    // The filling is valid text, so only the broken sequence can end the file, and its lead byte
    // must not be counted.
    data.resize(size + 4096, 'x');
    for (uint32_t block : {512u, 4096u}) {
        const auto out = carve_alone(kTxt, data, block);
        ASSERT_TRUE(out.accepted);
        EXPECT_EQ(out.size, size);
    }
    // Overlong forms and surrogates are not text.
    for (const char* bad : {"\xC0\x80", "\xE0\x80\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80"}) {
        const std::string words = "some words of a sentence long enough ";
        // The four samples are a zero in two bytes, an overlong three-byte form, the surrogate
        // U+D800, and U+110000, just above the last code point. The words in front suffice for
        // acceptance, and those behind must not be joined on.
        std::vector<uint8_t> sample = bytes(words + std::string(bad) + " and more words");
        sample.resize(4096, 0);
        const auto out = carve_alone(kTxt, sample);
        ASSERT_TRUE(out.accepted);
        EXPECT_EQ(out.size, words.size());
    }
}

TEST(CarveTextKinds, BinaryAndZeroBlocksAreRefused) {
    // One generator runs through all rounds, so each round gets different bytes while the whole
    // sequence stays repeatable.
    std::mt19937 rng(11);
    std::vector<uint8_t> data(4096);
    for (int round = 0; round < 500; ++round) {
        for (uint8_t& b : data) b = static_cast<uint8_t>(rng());
        ASSERT_FALSE(carve_alone(kTxt, data).accepted) << "round " << round;
    }
    EXPECT_FALSE(carve_alone(kTxt, std::vector<uint8_t>(4096, 0)).accepted);
    // Too short, or a name without any blank (a string table entry).
    for (const char* text : {"short one", "kernel32.dll.mui.x"}) {
        // The second name has 18 bytes, more than the 12 of "Short note.", which is accepted
        // before zeros in a later test. Its length is therefore not what rules it out.
        std::vector<uint8_t> sample = bytes(text);
        sample.resize(4096, 0);
        EXPECT_FALSE(carve_alone(kTxt, sample).accepted) << text;
    }
}

TEST(CarveTextKinds, PlainTextInsideFilesInProgress) {
    // The mp3 case at the end accepts this very page, so the refusals before it come from the file
    // in progress and not from the text.
    const std::vector<uint8_t> page = text_then_noise(prose(800));
    for (const char* kind : {"txt", "tx?", "ps", "dxf", "win"}) {
        InProgress text(kind);
        EXPECT_FALSE(carve_alone(kTxt, page, 512, &text.file).accepted) << kind;
    }
    // A file whose own structures reach past this block keeps it.
    InProgress sized("exe");
    // With 4096 of 100000 declared bytes taken, the block still belongs to the file. Once the
    // declared size is lowered to 4096 the file is complete, and the same page may start a new
    // one.
    sized.file.data_test = &carve::size_by_declared;
    sized.file.size = 4096;
    sized.file.declared_size = 100000;
    EXPECT_FALSE(carve_alone(kTxt, page, 512, &sized.file).accepted);
    sized.file.declared_size = 4096;
    EXPECT_TRUE(carve_alone(kTxt, page, 512, &sized.file).accepted);

    // Inside pictures and documents: scripts and markup only, never their metadata.
    for (const char* kind : {"jpg", "pdf", "doc", "zip"}) {
        SCOPED_TRACE(kind);
        InProgress container(kind);
        EXPECT_FALSE(carve_alone(kTxt, page, 512, &container.file).accepted);
        EXPECT_TRUE(
            carve_alone(kTxt, text_then_noise("<?php echo 'hello world'; ?>\n"), 512, &container.file).accepted);
        EXPECT_FALSE(
            carve_alone(kTxt, text_then_noise("<?xpacket begin=\"\" id=\"W5M0\"?>\n<rdf:RDF/>\n"), 512, &container.file)
                .accepted);
        // Opening like a web page is not enough here: the mark of a picture tool makes this markup
        // count as the container's own.
        EXPECT_FALSE(
            carve_alone(kTxt, text_then_noise("<html><!-- Adobe ImageReady --></html>\n"), 512, &container.file)
                .accepted);
    }
    InProgress music("mp3");
    EXPECT_TRUE(carve_alone(kTxt, page, 512, &music.file).accepted);
}

TEST(CarveTextKinds, PlainTextExtensions) {
    // Several texts open alike and part later: the two beginning with <%@ differ in their
    // language, and the bracketed sections divide into ini and inf. The csv text has two commas in
    // each line, while the closing letter has a single comma and stays txt.
    const struct {
        std::string text;
        const char* extension;
    } cases[] = {
        {"<?php\necho 'hi';\n?>\n", "php"},
        {"<!DOCTYPE html>\n<html><body>hi</body></html>\n", "html"},
        {"<HTML>\n<BODY>old page</BODY>\n</HTML>\n", "html"},
        {"#include <stdio.h>\nint main(void) { return 0; }\n", "c"},
        {"/* list */\n#include \"list.h\"\nvoid f(void) {}\n", "c"},
        {"#ifndef LIST_H\n#define LIST_H\nvoid f(void);\n#endif\n", "h"},
        {"import java.util.List;\npublic class A {}\n", "java"},
        {"[General]\nName=Test\nSize=10\n", "ini"},
        {"[Version]\nSignature=\"$Windows NT$\"\nClass=Net\n", "inf"},
        {"[autorun]\nopen=setup.exe\n", "inf"},
        {"name,age,city\nAlice,30,Paris\nBob,25,Rome\n", "csv"},
        {"{\n  \"name\": \"value\",\n  \"n\": 1\n}\n", "json"},
        {"\\documentclass{article}\n\\begin{document}\nHi\n\\end{document}\n", "tex"},
        {"\\begin{itemize}\n\\item one\n\\end{itemize}\n", "tex"},
        {"C     COMPUTE\n      PROGRAM MAIN\n      X = 1\n      END\n", "f"},
        {"<%@ page language=\"java\" %>\n<p>hi</p>\n", "jsp"},
        {"<%@ language=\"vbscript\" %>\n<% Response.Write(\"hi\") %>\n", "asp"},
        {"@echo off\r\necho hello\r\n", "bat"},
        {"rem set up the path\r\nset PATH=c:\\bin\r\n", "bat"},
        {"BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Alice\r\nEND:VCARD\r\n", "vcf"},
        {"#!/usr/bin/perl -w\nprint \"hi\\n\";\n", "pl"},
        {"#!/usr/bin/env python3\nprint('hi')\n", "py"},
        {"#!/usr/bin/ruby\nputs 'hi'\n", "rb"},
        {"#!/bin/sh\necho hello\n", "sh"},
        {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a/>\n", "xml"},
        {"Dear reader, this is a plain letter.\n", "txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto out = carve_alone(kTxt, text_then_noise(c.text));
        ASSERT_TRUE(out.accepted);
        EXPECT_EQ(out.extension, c.extension);
        EXPECT_EQ(out.size, c.text.size());
    }
}

// A mail program's message file: the message length, then the message, then
// a property list; the length gives the message's end.
TEST(CarveTextKinds, MailMessageFile) {
    // The message is 52 bytes long, so the text opens with "52" and a line break.
    const std::string message = "Return-Path: <alice@example.org>\nSubject: hi\n\nhello\n";
    const std::string text = std::to_string(message.size()) + "\n" + message + "<?xml version=\"1.0\"?>\n<plist/>\n";
    const auto out = carve_alone(kTxt, text_then_noise(text));
    ASSERT_TRUE(out.accepted);
    EXPECT_EQ(out.extension, "emlx");
    // 52 plus the 3 bytes of the length line gives 55. The 3 holds only while the length has two
    // digits, so a message of 100 bytes or more would need another number here.
    EXPECT_EQ(out.file.declared_size, message.size() + 3);
    // The declared size marks where the message ends, not the file: the 31 bytes of the property
    // list follow it, giving 86.
    EXPECT_EQ(out.size, text.size());
}

}  // namespace

// Text without a known opening starts a file only where it reads like text:
// short runs count when zeros follow them (a small file's slack), runs of
// punctuation as random bytes make them never.
TEST(CarveTextKinds, PlainTextMustHoldUp) {
    // 0x9B can't begin a UTF-8 sequence, so it ends the text as a zero does, yet 12 bytes pass
    // only before zeros while 36 pass before either kind of byte. The punctuation is longer still
    // and contains a blank, so neither length nor a blank is enough.
    const struct {
        std::string text;
        uint8_t after;
        bool accepted;
    } cases[] = {
        {"Short note.\n", 0, true},
        {"Short note.\n", 0x9B, false},
        {"Ten chars\n", 0x01, false},
        {"A longer line of words that goes on\n", 0x9B, true},
        {")#'&8:;A5% ^L[}{|~`!@$%^&*()_+=-?><,./;'[]\\", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<uint8_t> sample = bytes(c.text);
        sample.push_back(c.after);
        // One repeated byte fills the rest of the sample, so nothing behind the text can add to it
        // and the result depends on the text and that byte alone.
        sample.resize(4096, c.after);
        EXPECT_EQ(carve_alone(kTxt, sample).accepted, c.accepted);
    }
}
