/*
 * Assembles a TIFF output page by page, linking every directory by patching the field that has to
 * point to it once its position is known. RstWriteTIFF::initialize supplies a manager if none was
 * shared, and write_header then has the manager align and link the page, writes the directory and
 * hands the position of its next-IFD field back for the following page. The manager's last field
 * position and value carry that chain from page to page, so pages sharing a manager must be
 * written one after the other. The option functions at the end check a tag set before a writer is
 * built on it.
 */
#include "tiff/RstWriteTIFF.h"

#include <new>

#include "core/DataStream.h"
#include "core/RstStatus.h"

int RstWriteTIFFImageFileHeader::write(OutputStorage* output) const
{
    DataOutput out(output, rst_tiff_is_little_endian(byte_order) ? 1 : 0);
    if (!out.write16(static_cast<int>(byte_order)) || !out.write16(version) ||
        !out.write32(static_cast<int>(first_ifd_offset))) {
        rst_report(RST_IO, "RstWriteTIFFImageFileHeader::write()");
        return 0;
    }
    return 8;
}

bool RstWriteTIFFMultiPageManager::page_start()
{
    int q = output_->tell();
    if (q & 1) {
        if (output_->skip(1) != 1) {
            rst_report(RST_IO, "RstWriteTIFFMultiPageManager::page_start() - can't seek forward.");
            return false;
        }
        ++q;
    }
    // Position 0 means no directory has been written yet, so the link is the file header's
    // first-IFD offset at byte 4. It is kept because set_next_ifd_field soon moves
    // last_field_position_ on to the new directory's own field.
    linked_from_ = last_field_position_ != 0 ? last_field_position_ : 4;
    if (last_field_value_ != static_cast<std::uint32_t>(q) && last_field_position_ != 0) {
        if (output_->seek(static_cast<int>(last_field_position_)) != static_cast<int>(last_field_position_)) {
            rst_report(RST_IO, "RstWriteTIFFMultiPageManager::page_start() - can't seek backward.");
            return false;
        }
        DataOutput out(output_, rst_tiff_is_little_endian(byte_order_) ? 1 : 0);
        bool written = out.write32(q);
        // The seek back to q comes first in the condition, so it is attempted even when the write
        // failed.
        if (output_->seek(q) != q || !written) {
            rst_report(RST_IO, "RstWriteTIFFMultiPageManager::page_start() - can't seek backward.");
            return false;
        }
        // Until set_next_ifd_field replaces it, this non-zero value marks a link to a directory
        // that is not complete. If writing the directory fails, finish() sees it and clears the
        // link.
        last_field_value_ = static_cast<std::uint32_t>(q);
    }
    return true;
}

bool RstWriteTIFFMultiPageManager::clear_field(std::uint32_t position)
{
    int back = output_->tell();
    bool ok = output_->seek(static_cast<int>(position)) == static_cast<int>(position);
    if (ok) {
        DataOutput out(output_, rst_tiff_is_little_endian(byte_order_) ? 1 : 0);
        ok = out.write32(0);
        ok = output_->seek(back) == back && ok;
    }
    return ok;
}

bool RstWriteTIFFMultiPageManager::unlink_page()
{
    // linked_from_ is the field that points to the current page, while last_field_position_ by now
    // lies inside that page's directory. Making it the last field again lets the next page_start
    // patch it.
    bool ok = clear_field(linked_from_);
    last_field_position_ = linked_from_;
    last_field_value_ = 0;
    return ok;
}

void RstWriteTIFFMultiPageManager::finish()
{
    if (last_field_value_ == 0 || last_field_position_ == 0)
        return;
    // Zeroed before the write so that a second call does nothing: close() calls finish() and then
    // deletes the object, whose destructor calls it again.
    last_field_value_ = 0;
    if (!clear_field(last_field_position_))
        if (RstStatusHolder* holder = RstStatusHolder::instance())
            holder->exchange_code(RST_IO);
}

RstWriteTIFFBase::RstWriteTIFFBase(const RstHeader& header, OutputStorage* output, const RstWriteTIFFOption* option)
    : tiff_output_(output)
{
    if (option) {
        tiff_header_ = RstWriteTIFFHeader(*option, header, option->byte_order);
        coding_option_ = option->write_coding_option();
    } else {
        RstWriteTIFFOption fallback(200, 200, 0, 0, nullptr);
        tiff_header_ = RstWriteTIFFHeader(fallback, header, LITTLE_ENDIAN_WORD);
    }
}

RstWriteTIFFBase::~RstWriteTIFFBase()
{
    if (manager_) {
        // The page is counted before the manager is closed, because close() deletes it. A shared
        // manager gets the count and stays alive for its owner.
        manager_->page_end();
        if (own_manager_)
            manager_->close();
    }
}

bool RstWriteTIFFBase::finish_strip()
{
    // The first call has no strip behind it. For two strips the calls run finish, begin, finish,
    // begin, finish, and strip_end runs on the second and third finish.
    if (first_strip_) {
        first_strip_ = 0;
        return true;
    }
    return tiff_header_.strip_end(tiff_output_);
}

bool RstWriteTIFF::initialize(RstWriteTIFFBase& base)
{
    if (!base.manager_) {
        base.manager_ = new (std::nothrow) RstWriteTIFFMultiPageManager(base.tiff_output_, 1, base.tiff_header_.byte_order);
        if (!base.manager_) {
            rst_report(RST_NO_MEMORY, "RstWriteTIFF::initialize()");
            return false;
        }
        base.own_manager_ = 1;
    }
    RstWriteTIFFHeader& tags = base.tiff_header_;
    if (!tags.is_mrc_mask_layer()) {
        if (base.manager_->announced_pages() == 1)
            tags.new_subfile_type &= ~2u;
        else
            tags.new_subfile_type &= 2u;
    }
    return write_header(base) > 0;
}

int RstWriteTIFF::write_header(RstWriteTIFFBase& base)
{
    OutputStorage* output = base.tiff_output_;
    int p = output->tell();
    RstWriteTIFFMultiPageManager* manager = base.manager_;
    // pages_written() rises when a page ends, so a second page started before the first has ended
    // would write another file header.
    if (manager->pages_written() == 0) {
        if (RstWriteTIFFImageFileHeader(manager->byte_order(), 8).write(output) == 0) {
            rst_report(RST_IO, "RstWriteTIFF::write_header() - can't write IFH");
            return 0;
        }
    }
    if (!manager->page_start())
        return 0;
    if (base.tiff_header_.write_ifd(output) == 0)
        return 0;
    manager->set_next_ifd_field(base.tiff_header_.next_ifd_value(), base.tiff_header_.next_ifd_field_position());
    return output->tell() - p;
}

bool RstWriteTIFF::valid_option(RstWriteTIFFHeader& t, int& code, std::string* message)
{
    code = RST_OK;
    auto fail = [&](int c, const char* text) {
        code = c;
        if (message)
            *message = std::string("RstWriteTIFF::valid_option() - ") + text;
        return false;
    };
    // This runs first because it settles the strip count and drops sub-sampling that does not
    // apply, both of which the later checks read. It changes the tag set, so t cannot be const.
    if (!t.validate_attributes())
        return fail(RST_INVALID_ARGUMENT, "invalid parameters.");
    if (t.is_tiled())
        return fail(RST_UNSUPPORTED_OPTION, "tiling is not supported.");
    if ((t.compression_field == 3 && (t.t4_options & 2)) || (t.compression_field == 4 && (t.t6_options & 2)))
        return fail(RST_UNSUPPORTED_OPTION, "not supported UncompressedMode in G3 or G4 compression.");
    if (t.compression_field == 6 && t.page_strip_count() != 1)
        return fail(RST_UNSUPPORTED_OPTION, "not supported multiple strips in JPEG compression(Compression=6).");
    const std::vector<std::uint16_t>& ss = t.ycbcr_sub_sampling;
    if (!ss.empty() && ss.size() != 2)
        return fail(RST_INVALID_ARGUMENT, "sub-sampling's size is illegal.");
    if (t.compression_field != 6 && t.compression_field != 7 && ss.size() >= 2 && !(ss[0] == 1 && ss[1] == 1))
        return fail(RST_UNSUPPORTED_OPTION, "not supported sub-sampling for non-jpeg.");
    return true;
}

RstWriteTIFFOption* rst_write_tiff_header_from_option(RstWriteTIFFOption* place, const RstWriteTIFFOption* option,
                                                      const RstHeader& header)
{
    *place = RstWriteTIFFOption(200, 200, 0, 0, nullptr);
    if (option)
        *place = *option;
    // The header goes in last, so the page's size, samples and colour replace those of the
    // caller's option.
    if (!place->rst_header(header, true))
        return nullptr;
    int code = RST_OK;
    std::string message;
    if (!RstWriteTIFF::valid_option(*place, code, &message)) {
        rst_report(code, message.c_str());
        return nullptr;
    }
    return place;
}

bool rst_write_tiff_inputs_valid(RstRead* reader, OutputStorage* output)
{
    return reader && output && !output->closed();
}
