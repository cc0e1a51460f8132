// The PDF document structure: header, the cross-reference chain (classic tables with updates, xref streams,
// hybrid files, object streams), trailer, page tree and document information, and the resolution of
// indirect references. Everything is built in the root scope by pdf_get_info and lives until pdf_close.
//
// Bounds: object numbers and subsection ranges stay below 8,388,608 (else 3); a Prev or XRefStm offset
// already read, a page-tree node met twice, a page tree deeper than 256 levels and references nested more
// than 32 deep (an indirect Length leading back to its own stream) give 1.
#pragma once

#include <cstdint>

#include "formats/pdf/PdfEngine.h"

struct PdfObject;

constexpr std::int64_t PDF_MAX_OBJECTS = 8388608;

// One cross-reference entry: type 'n' (field1 byte offset, field2 generation), 'i' (field1 the object
// stream's number, field2 the index in it), 'f' (field1 the next free object), 0 never set.
struct PdfXrefEntry {
    std::int64_t field1;
    std::int32_t field2;
    std::int32_t type;
};

struct PdfXrefSection {
    std::int32_t first;
    std::int32_t count;
    PdfXrefEntry* entries;
    PdfXrefSection* next; // the next older subsection
};

// A leaf of the page tree with its inherited attributes.
struct PdfPage {
    int number; // 1 for the first leaf in document order
    PdfObject* contents; // unresolved
    PdfObject* thumb;    // unresolved
    PdfObject* resources;
    PdfObject* annots;
    bool has_media;
    bool has_crop;
    float media_box[4];
    float crop_box[4];
    int rotate; // -1 when absent everywhere
    PdfPage* next;
};

// Clears the document record (at pdf_open).
void pdf_document_reset();
// Copies the document record aside (its objects stay in the kept root scope) and back; restoring makes
// the main source read the file again.
void pdf_document_save();
void pdf_document_restore();
// The trap-armed entry point of pdf_get_info.
int pdf_read_document(PdfDocInfo* info);
// Reads the structure and fills info; returns the page count.
int pdf_parse_document(PdfDocInfo* info);

// The entry of an object number, or null.
const PdfXrefEntry* pdf_xref_lookup(std::int64_t number);
// The subsections in the order read (the newest first).
const PdfXrefSection* pdf_xref_sections();
// The page numbered n, or null.
PdfPage* pdf_page_get(int n);
PdfObject* pdf_catalog();

// Renders page n into the object list (page interpretation).
void pdf_render_page_n(int n);
// The trap-armed entry point of pdf_get_page: runs pdf_render_page_n.
int pdf_render_page(int page);
