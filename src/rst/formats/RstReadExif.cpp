/*
 * Recognises images carrying Exif data in two flavours, a TIFF file with an Exif directory and a
 * JPEG stream with an Exif application segment, and creates the reader for the one found. Both
 * flavours parse the metadata with RstReadExifTIFFHeader: directly from the file for TIFF, from a
 * storage over the segment's payload for JPEG. The main directories are read first, since they
 * give the offsets of the Exif and GPS directories, and the Exif directory in turn gives the
 * interoperability one. Probing tries JPEG, then TIFF from the same position.
 */
#include "formats/RstReadExif.h"

#include <cstring>
#include <new>

#include "core/RstColorType.h"
#include "core/RstQuietLook.h"
#include "core/RstStatus.h"
#include "formats/RstPrivateHeaderCheck.h"
#include "formats/RstReadJPEG.h"
#include "formats/RstReadTIFF.h"

namespace {

bool usable(InputStorage* storage)
{
    return storage && !storage->closed();
}

template <class H>
H* checked(H* h, const char* text)
{
    // The header classes expose their status through a pointer, so the lambda reads it out for the
    // shared check.
    return rst_check_private_header(h, text, [](H* p) { return *p->status(); });
}

bool is_absent_level(int level)
{
    // Only the low byte counts: -1 and 0x1FF both mean absent, while 0x103 does not.
    return (level & 0xFF) == 0xFF;
}

} // namespace

// --- tag readers ----------------------------------------------------------------------------------------------

bool RstReadExifEntries::read_entries(InputStorage* storage, std::uint32_t byte_order, std::uint32_t offset)
{
    // The range test comes first, so an offset too large for an int never reaches the casts. An
    // offset equal to the size passes here and is left to the directory read.
    if (offset > static_cast<std::uint32_t>(storage->size()) || storage->seek(static_cast<int>(offset)) != int(offset))
        return false;
    DataInput in(storage, rst_tiff_data_order(byte_order));
    return directory.read(in, false) > 0;
}

RstTIFFIFDReader* RstReadExifPrivateTags::reader()
{
    // Built on first use and kept, so later calls get the same reader. It points back at this
    // object and its directory and must not outlive them. After a failed allocation the result is
    // null, and the next call tries again.
    if (!reader_) {
        reader_ = RstCountedPtr<RstExifPrivateTagsReader>(new (std::nothrow) RstExifPrivateTagsReader(this, &directory));
        if (!reader_)
            rst_report(RST_NO_MEMORY, "RstReadExifPrivateTags::reader()");
    }
    return reader_.get();
}

bool RstExifTIFFIFDReader::read_tag(const RstReadTIFFIFDEntry& e, DataInput& in)
{
    // The base class gets each tag first; only those it does not take reach the switch. False
    // means that neither knows the tag.
    if (RstTIFF6IFDReader::read_tag(e, in))
        return true;
    switch (e.tag) {
    case RstExifTIFFHeader::EXIF_IFD:
        check_long(e);
        // Only the offset is noted here. RstReadExifTIFFHeader::read follows it once the main
        // directories are done, which keeps the storage position undisturbed during this pass.
        exif_->exif_ifd_offset = e.single_value();
        return true;
    case RstExifTIFFHeader::GPS_IFD:
        check_long(e);
        exif_->gps_ifd_offset = e.single_value();
        return true;
    default:
        return false;
    }
}

bool RstExifTIFFIFDReader::validate_consistency(int level, DataInput& in)
{
    if (is_absent_level(level))
        return true;
    RstExifTIFFHeader& t = *exif_;
    // Without an embedded JPEG stream the directory's own values stand.
    if (t.jpeg_interchange_format == 0)
        return true;
    if (!create_nested_info(level, in))
        return false;
    // Rewrites the header so that it describes the embedded JPEG stream as a single strip: the
    // size comes from the stream itself, and the strip starts at its offset. In TIFF terms
    // compression 6 is the old-style JPEG and photometric 6 is YCbCr, hence three samples of 8
    // bits. With no nested info the fields stay as read.
    if (const NestedInfo* nested = nested_info()) {
        t.image_width = static_cast<std::uint32_t>(nested->width);
        t.image_length = static_cast<std::uint32_t>(nested->height);
        t.bits_per_sample.assign(1, 8);
        t.set_compression(6);
        t.samples_per_pixel = 3;
        t.strip_offsets.assign(1, t.jpeg_interchange_format);
        t.photometric_interpretation = 6;
    }
    return true;
}

bool RstExifPrivateTagsReader::read_tag(const RstReadTIFFIFDEntry& e, DataInput& in)
{
    // Each lambda below pairs a type check with the way that type is fetched, so a case in the
    // switch names just the kind and the field. The results of the list, string and rational reads
    // are not looked at: a known tag counts as taken even when its value could not be read.
    RstReadExifPrivateTags& t = *tags_;
    auto rational = [&](RstRational& field) {
        check_rational(e);
        e.read_rational(in, field);
    };
    auto srational = [&](RstSRational& field) {
        check_srational(e);
        RstRational r(0, 1);
        // The pair is read through the unsigned type and its bits are then taken as signed, so a
        // numerator of 0xFFFFFFFF becomes -1. When the read fails the field keeps its earlier
        // value.
        if (e.read_rational(in, r))
            field = RstSRational(static_cast<std::int32_t>(r.numerator), static_cast<std::int32_t>(r.denominator));
    };
    auto integer = [&](std::int32_t& field) {
        check_short(e);
        field = static_cast<std::int32_t>(e.single_value());
    };
    // For tags that writers may store in either width, such as the pixel dimensions.
    auto integer_sl = [&](std::int32_t& field) {
        check_short_or_long(e);
        field = static_cast<std::int32_t>(e.single_value());
    };
    auto ascii = [&](std::string& field) {
        check_ascii(e);
        e.read_string(in, field);
    };
    auto bytes = [&](std::vector<std::uint8_t>& field) {
        check_undefined(e);
        e.read_bytes(in, field);
    };
    auto shorts = [&](std::vector<std::uint16_t>& field) {
        check_short(e);
        e.read_shorts(in, field);
    };
    // For one-byte codes of the undefined type, whose value is taken from the entry itself instead
    // of being read as a byte list.
    auto undefined_value = [&](std::int32_t& field) {
        check_undefined(e);
        field = static_cast<std::int32_t>(e.single_value());
    };
    using T = RstExif22PrivateTags;
    switch (e.tag) {
    case T::EXPOSURE_TIME: rational(t.exposure_time); break;
    case T::F_NUMBER: rational(t.f_number); break;
    case T::EXPOSURE_PROGRAM: integer(t.exposure_program); break;
    case T::SPECTRAL_SENSITIVITY: ascii(t.spectral_sensitivity); break;
    case T::ISO_SPEED_RATINGS: shorts(t.iso_speed_ratings); break;
    case T::OECF: bytes(t.oecf); break;
    case T::EXIF_VERSION: bytes(t.exif_version); break;
    case T::DATE_TIME_ORIGINAL: ascii(t.date_time_original); break;
    case T::DATE_TIME_DIGITIZED: ascii(t.date_time_digitized); break;
    case T::COMPONENTS_CONFIGURATION: bytes(t.components_configuration); break;
    case T::COMPRESSED_BITS_PER_PIXEL: rational(t.compressed_bits_per_pixel); break;
    case T::SHUTTER_SPEED_VALUE: srational(t.shutter_speed_value); break;
    case T::APERTURE_VALUE: rational(t.aperture_value); break;
    case T::BRIGHTNESS_VALUE: srational(t.brightness_value); break;
    case T::EXPOSURE_BIAS_VALUE: srational(t.exposure_bias_value); break;
    case T::MAX_APERTURE_VALUE: rational(t.max_aperture_value); break;
    case T::SUBJECT_DISTANCE: rational(t.subject_distance); break;
    case T::METERING_MODE: integer(t.metering_mode); break;
    case T::LIGHT_SOURCE: integer(t.light_source); break;
    case T::FLASH: integer(t.flash); break;
    case T::FOCAL_LENGTH: rational(t.focal_length); break;
    case T::SUBJECT_AREA: shorts(t.subject_area); break;
    case T::MAKER_NOTE: bytes(t.maker_note); break;
    case T::USER_COMMENT: bytes(t.user_comment); break;
    case T::SUBSEC_TIME: ascii(t.subsec_time); break;
    case T::SUBSEC_TIME_ORIGINAL: ascii(t.subsec_time_original); break;
    case T::SUBSEC_TIME_DIGITIZED: ascii(t.subsec_time_digitized); break;
    case T::FLASHPIX_VERSION: bytes(t.flashpix_version); break;
    case T::COLOR_SPACE: integer(t.color_space); break;
    case T::PIXEL_X_DIMENSION: integer_sl(t.pixel_x_dimension); break;
    case T::PIXEL_Y_DIMENSION: integer_sl(t.pixel_y_dimension); break;
    case T::RELATED_SOUND_FILE: ascii(t.related_sound_file); break;
    case T::INTEROPERABILITY_IFD:
        // Just the offset is kept; the directory behind it is read after this one is complete.
        check_long(e);
        t.interoperability_ifd = static_cast<std::int32_t>(e.single_value());
        break;
    case T::FLASH_ENERGY: rational(t.flash_energy); break;
    case T::SPATIAL_FREQUENCY_RESPONSE: bytes(t.spatial_frequency_response); break;
    case T::FOCAL_PLANE_X_RESOLUTION: rational(t.focal_plane_x_resolution); break;
    case T::FOCAL_PLANE_Y_RESOLUTION: rational(t.focal_plane_y_resolution); break;
    case T::FOCAL_PLANE_RESOLUTION_UNIT: integer(t.focal_plane_resolution_unit); break;
    case T::SUBJECT_LOCATION: shorts(t.subject_location); break;
    case T::EXPOSURE_INDEX: rational(t.exposure_index); break;
    case T::SENSING_METHOD: integer(t.sensing_method); break;
    case T::FILE_SOURCE: undefined_value(t.file_source); break;
    case T::SCENE_TYPE: undefined_value(t.scene_type); break;
    case T::CFA_PATTERN: bytes(t.cfa_pattern); break;
    case T::CUSTOM_RENDERED: integer(t.custom_rendered); break;
    case T::EXPOSURE_MODE: integer(t.exposure_mode); break;
    case T::WHITE_BALANCE: integer(t.white_balance); break;
    case T::DIGITAL_ZOOM_RATIO: rational(t.digital_zoom_ratio); break;
    case T::FOCAL_LENGTH_IN_35MM_FILM: integer(t.focal_length_in_35mm_film); break;
    case T::SCENE_CAPTURE_TYPE: integer(t.scene_capture_type); break;
    case T::GAIN_CONTROL: integer(t.gain_control); break;
    case T::CONTRAST: integer(t.contrast); break;
    case T::SATURATION: integer(t.saturation); break;
    case T::SHARPNESS: integer(t.sharpness); break;
    case T::DEVICE_SETTING_DESCRIPTION: bytes(t.device_setting_description); break;
    case T::SUBJECT_DISTANCE_RANGE: integer(t.subject_distance_range); break;
    case T::IMAGE_UNIQUE_ID: ascii(t.image_unique_id); break;
    case T::GAMMA: rational(t.gamma); break;
    default:
        // Leaves the tag to the caller as unknown, with no field touched.
        return false;
    }
    return true;
}

bool RstExifPrivateTagsReader::validate_consistency(int level)
{
    // An absent directory gets no defaults, so its fields still show that nothing was read.
    if (is_absent_level(level))
        return true;
    RstReadExifPrivateTags& t = *tags_;
    using T = RstExif22PrivateTags;
    // Replaces only the absent marker, so a value read from the file is never overwritten, not
    // even one outside the known codes.
    auto fill = [](std::int32_t& field, std::int32_t value) {
        if (field == T::ABSENT)
            field = value;
    };
    // These are the defaults of the Exif standard. Tags for which it gives none, such as exposure
    // mode, white balance and gain control, are left out here and stay absent.
    fill(t.exposure_program, 0);
    fill(t.metering_mode, 0);
    fill(t.light_source, 0);
    // Colour space has a marker of its own, so fill would not recognise it as missing. The value 1
    // stands for sRGB.
    if (t.color_space == T::COLOR_SPACE_ABSENT)
        t.color_space = 1;
    // Unit 2 is the inch, as in TIFF.
    fill(t.focal_plane_resolution_unit, 2);
    fill(t.file_source, 3);
    fill(t.scene_type, 1);
    fill(t.custom_rendered, 0);
    fill(t.scene_capture_type, 0);
    fill(t.contrast, 0);
    fill(t.saturation, 0);
    fill(t.sharpness, 0);
    return true;
}

// --- the Exif TIFF header ----------------------------------------------------------------------------------------

RstReadExifTIFFHeader::RstReadExifTIFFHeader(InputStorage* storage, int level) : storage_(storage)
{
    read(storage, level);
}

void RstReadExifTIFFHeader::read(InputStorage* storage, int level)
{
    // Set before anything is parsed, because new_header() builds nested headers on storage_.
    storage_ = storage;
    // Qualified because this class also has a status() method. Writing through the reference
    // changes the status of the TIFF base.
    int& state = RstTIFF6Header::status;
    if (!storage) {
        state = RST_INVALID_ARGUMENT;
        return;
    }
    try {
        // This has to come first: it fills exif_ifd_offset, gps_ifd_offset and the byte order used
        // by all the reads below.
        read_all_ifds(storage, level);
        if (state <= 0)
            return;
        // A sound TIFF file without an Exif directory is left to the plain TIFF flavour. 0 can
        // serve as "not given" because a TIFF file has its own header at that offset.
        if (exif_ifd_offset == 0) {
            state = RST_NOT_THIS_FORMAT;
            return;
        }
        if (private_tags.read_ifd_at(storage, byte_order, exif_ifd_offset, level) == 0)
            return;
        // The interoperability and GPS directories are extras: the results of read_entries are
        // ignored, so a bad offset there does not turn the header down.
        if (private_tags.interoperability_ifd != 0)
            private_tags.interoperability.read_entries(storage, byte_order,
                                                       static_cast<std::uint32_t>(private_tags.interoperability_ifd));
        if (gps_ifd_offset != 0)
            gps.read_entries(storage, byte_order, gps_ifd_offset);
    } catch (const RstStatus& s) {
        // A thrown status must end as a failure, and the checks here treat 0 and below as one. A
        // code of -11 is kept, while a positive code such as 5 becomes 0.
        state = s.code <= 0 ? s.code : 0;
    }
}

RstTIFFIFDReader* RstReadExifTIFFHeader::reader()
{
    // Supplies the Exif-aware tag reader, so that the main directories also deliver the Exif and
    // GPS offsets. Like the private tags' reader, it is made once and points back at this object.
    if (!reader_) {
        reader_ = RstCountedPtr<RstExifTIFFIFDReader>(new (std::nothrow) RstExifTIFFIFDReader(this, &directory));
        if (!reader_)
            rst_report(RST_NO_MEMORY, "RstReadExifTIFFHeader::reader()");
    }
    return reader_.get();
}

RstReadTIFFHeaderBase* RstReadExifTIFFHeader::new_header()
{
    return new (std::nothrow) RstReadExifThumbHeader(storage_);
}

RstRead* RstReadExifTIFFHeader::create_reader(InputStorage* storage)
{
    // The cast hands the TIFF reader the base part of this header, which validate_consistency may
    // already have rewritten for an embedded JPEG stream.
    return RstReadTIFF::create(storage, static_cast<const RstTIFF6Header*>(this));
}

// --- the Exif JPEG header -------------------------------------------------------------------------------------

RstReadExifJPEGHeader::RstReadExifJPEGHeader(InputStorage* storage) : RstReadJPEGHeader(storage, true)
{
    const RstJPEGMarkerApplication* exif = nullptr;
    // The length is tested before the comparison so that a short payload is not read past its end.
    // The first match is taken and later Exif segments are ignored.
    for (const auto& a : applications.segments)
        if (a.payload.size() >= 4 && std::memcmp(a.payload.data(), "Exif", 4) == 0) {
            exif = &a;
            break;
        }
    // The TIFF structure starts after "Exif" and two bytes; a payload of 6 bytes or fewer holds none. A
    // stream without one is not this flavour whether the rest of its header parsed or not (the plain
    // flavour reports a header that does not).
    if (!exif || exif->payload.size() < 7) {
        own_status = RST_NOT_THIS_FORMAT;
        return;
    }
    // The base class already holds the failure, so own_status is left alone.
    if (*RstReadJPEGHeader::status() <= 0)
        return;
    // Offsets in the TIFF structure count from its own first byte, so it gets a storage that
    // starts there. exif_ keeps the raw pointer to it, so payload_ must live as long as exif_ is
    // used.
    payload_.reset(new (std::nothrow)
                       ByteArrayInputStorage(exif->payload.data() + 6, exif->payload.data() + exif->payload.size()));
    if (!payload_) {
        own_status = RST_NO_MEMORY;
        return;
    }
    // Damage in the TIFF structure only means "not this flavour"; memory that ran out while it was read
    // is the failure it is (the flavour would otherwise be passed over and the page read without it).
    int held = RST_OK;
    {
        RstQuietLook quiet;
        exif_.read(payload_.get(), 0);
        // Has to be fetched inside the block, while quiet still exists.
        held = quiet.held_error();
    }
    // Lack of memory can show up in the held report or in the status, so both are asked, and
    // before the general test, which would otherwise turn it into "not this format".
    if (held == RST_NO_MEMORY || *exif_.status() == RST_NO_MEMORY)
        own_status = RST_NO_MEMORY;
    else if (*exif_.status() <= 0)
        own_status = RST_NOT_THIS_FORMAT;
}

RstColorType* RstReadExifJPEGHeader::color_type()
{
    return frame.Nf == 3 ? rst_color_type_ycbcr() : rst_color_type_gray();
}

RstRead* RstReadExifJPEGHeader::create_reader(InputStorage* storage)
{
    return RstReadJPEG::create(storage, this, nullptr);
}

// --- entry points -----------------------------------------------------------------------------------------------

RstReadExifHeader* RstReadExif::private_header(InputStorage* storage)
{
    if (!usable(storage)) {
        rst_report(RST_INVALID_ARGUMENT, "RstReadExif::private_header");
        return nullptr;
    }
    // The TIFF probe must start where the JPEG probe did, whatever the latter has consumed.
    const int position = storage->tell();
    if (RstReadExifJPEGHeader* h = RstReadExifJPEG::private_header(storage))
        return h;
    storage->seek(position);
    return RstReadExifTIFF::private_header(storage);
}

RstRead* RstReadExif::create(InputStorage* storage, RstReadExifHeader* header)
{
    static const char* const kText = "RstReadExif::create()";
    if (!usable(storage)) {
        rst_report(RST_INVALID_ARGUMENT, kText);
        return nullptr;
    }
    // A header passed in remains the caller's and is not released here.
    if (header)
        return header->create_reader(storage);
    RstReadExifHeader* own = private_header(storage);
    if (!own) {
        rst_report(RST_NOT_THIS_FORMAT, kText);
        return nullptr;
    }
    // A header read here belongs to this call. The guard releases it after create_reader has
    // returned, and also when create_reader throws.
    struct Release {
        RstReadExifHeader* h;
        ~Release() { h->release(); }
    } release{own};
    return own->create_reader(storage);
}

RstReadExifJPEGHeader* RstReadExifJPEG::private_header(InputStorage* storage)
{
    static const char* const kText = "RstReadExifJPEG::private_header()";
    if (!usable(storage)) {
        rst_report(RST_INVALID_ARGUMENT, kText);
        return nullptr;
    }
    // Puts the storage back on every way out, whether the probe succeeds, fails or throws. It is
    // declared after the usable() test because its destructor uses the storage.
    struct Back {
        InputStorage* s;
        int p;
        ~Back() { s->seek(p); }
    } back{storage, storage->tell()};
    return checked(new (std::nothrow) RstReadExifJPEGHeader(storage), kText);
}

RstReadExifTIFFHeader* RstReadExifTIFF::private_header(InputStorage* storage)
{
    static const char* const kText = "RstReadExifTIFF::private_header()";
    if (!usable(storage)) {
        rst_report(RST_INVALID_ARGUMENT, kText);
        return nullptr;
    }
    // Unlike the JPEG probe, this one leaves the storage wherever the read ended, so a caller that
    // wants to probe further has to restore the position itself.
    return checked(new (std::nothrow) RstReadExifTIFFHeader(storage, 3), kText);
}
