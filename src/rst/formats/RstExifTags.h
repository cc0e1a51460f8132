// The Exif private tags (the Exif IFD, versions 2.1 and 2.2) as a record, one field per tag, and the signed
// fraction they use. Every field starts at the value that marks it absent; the reader of RstReadExif.h
// fills what a file gives and, at the end of the read, gives some absent fields their Exif default.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/RstRational.h"

// A signed fraction (SRATIONAL).
struct RstSRational {
    std::int32_t numerator = 0;
    std::int32_t denominator = 1;

    RstSRational() = default;
    RstSRational(std::int32_t n, std::int32_t d) : numerator(n), denominator(d) {}

    // Divides both by the greatest common divisor of their absolute values (signs kept); 0/x becomes 0/1,
    // n/0 becomes (n / |n|)/0.
    void reduce();
    // An integral x gives x/1 (held to the 32-bit range); otherwise the denominator is 2^(31 - b), b = 1 for
    // |integer part| <= 1 and ceil(log2 |integer part|) + 1 above, the numerator trunc(x x denominator), then
    // reduced: 2.5 gives 5/2, -0.75 gives -3/4, 1000.125 gives 8001/8.
    void set_double(double x);
    static RstSRational from_double(double x)
    {
        RstSRational r;
        r.set_double(x);
        return r;
    }

    bool operator==(const RstSRational&) const = default;
};

class RstExif21PrivateTags {
public:
    enum Tag : std::uint32_t {
        EXPOSURE_TIME = 33434, F_NUMBER = 33437, EXPOSURE_PROGRAM = 34850, SPECTRAL_SENSITIVITY = 34852,
        ISO_SPEED_RATINGS = 34855, OECF = 34856, EXIF_VERSION = 36864, DATE_TIME_ORIGINAL = 36867,
        DATE_TIME_DIGITIZED = 36868, COMPONENTS_CONFIGURATION = 37121, COMPRESSED_BITS_PER_PIXEL = 37122,
        SHUTTER_SPEED_VALUE = 37377, APERTURE_VALUE = 37378, BRIGHTNESS_VALUE = 37379, EXPOSURE_BIAS_VALUE = 37380,
        MAX_APERTURE_VALUE = 37381, SUBJECT_DISTANCE = 37382, METERING_MODE = 37383, LIGHT_SOURCE = 37384,
        FLASH = 37385, FOCAL_LENGTH = 37386, MAKER_NOTE = 37500, USER_COMMENT = 37510, SUBSEC_TIME = 37520,
        SUBSEC_TIME_ORIGINAL = 37521, SUBSEC_TIME_DIGITIZED = 37522, FLASHPIX_VERSION = 40960, COLOR_SPACE = 40961,
        PIXEL_X_DIMENSION = 40962, PIXEL_Y_DIMENSION = 40963, RELATED_SOUND_FILE = 40964,
        INTEROPERABILITY_IFD = 40965, FLASH_ENERGY = 41483, SPATIAL_FREQUENCY_RESPONSE = 41484,
        FOCAL_PLANE_X_RESOLUTION = 41486, FOCAL_PLANE_Y_RESOLUTION = 41487, FOCAL_PLANE_RESOLUTION_UNIT = 41488,
        SUBJECT_LOCATION = 41492, EXPOSURE_INDEX = 41493, SENSING_METHOD = 41495, FILE_SOURCE = 41728,
        SCENE_TYPE = 41729, CFA_PATTERN = 41730,
    };
    static constexpr std::uint32_t NO_VALUE = 4294967295u;
    static constexpr std::int32_t ABSENT = -1;
    static constexpr std::int32_t COLOR_SPACE_ABSENT = 0xFF00;

    virtual ~RstExif21PrivateTags() = default;

    RstRational exposure_time{NO_VALUE, 1};
    RstRational f_number{NO_VALUE, 1};
    std::int32_t exposure_program = ABSENT;
    std::string spectral_sensitivity;
    std::vector<std::uint16_t> iso_speed_ratings;
    std::vector<std::uint8_t> oecf;
    std::vector<std::uint8_t> exif_version{'0', '2', '2', '0'};
    std::string date_time_original;
    std::string date_time_digitized;
    std::vector<std::uint8_t> components_configuration;
    RstRational compressed_bits_per_pixel{NO_VALUE, 1};
    RstSRational shutter_speed_value = RstSRational::from_double(-99999);
    RstRational aperture_value{NO_VALUE, 1};
    RstSRational brightness_value = RstSRational::from_double(-99999);
    RstSRational exposure_bias_value = RstSRational::from_double(-99999);
    RstRational max_aperture_value{NO_VALUE, 1};
    RstRational subject_distance{NO_VALUE - 1, 1};
    std::int32_t metering_mode = ABSENT;
    std::int32_t light_source = ABSENT;
    std::int32_t flash = ABSENT;
    RstRational focal_length{NO_VALUE, 1};
    std::vector<std::uint8_t> maker_note;
    std::vector<std::uint8_t> user_comment;
    std::string subsec_time;
    std::string subsec_time_original;
    std::string subsec_time_digitized;
    std::vector<std::uint8_t> flashpix_version;
    std::int32_t color_space = COLOR_SPACE_ABSENT;
    std::int32_t pixel_x_dimension = ABSENT;
    std::int32_t pixel_y_dimension = ABSENT;
    std::string related_sound_file;
    std::int32_t interoperability_ifd = 0;
    RstRational flash_energy{NO_VALUE, 1};
    std::vector<std::uint8_t> spatial_frequency_response;
    RstRational focal_plane_x_resolution{NO_VALUE, 1};
    RstRational focal_plane_y_resolution{NO_VALUE, 1};
    std::int32_t focal_plane_resolution_unit = ABSENT;
    std::vector<std::uint16_t> subject_location;
    RstRational exposure_index{NO_VALUE, 1};
    std::int32_t sensing_method = ABSENT;
    std::int32_t file_source = ABSENT;
    std::int32_t scene_type = ABSENT;
    std::vector<std::uint8_t> cfa_pattern;
};

class RstExif22PrivateTags : public RstExif21PrivateTags {
public:
    enum Tag22 : std::uint32_t {
        SUBJECT_AREA = 37396, CUSTOM_RENDERED = 41985, EXPOSURE_MODE = 41986, WHITE_BALANCE = 41987,
        DIGITAL_ZOOM_RATIO = 41988, FOCAL_LENGTH_IN_35MM_FILM = 41989, SCENE_CAPTURE_TYPE = 41990,
        GAIN_CONTROL = 41991, CONTRAST = 41992, SATURATION = 41993, SHARPNESS = 41994,
        DEVICE_SETTING_DESCRIPTION = 41995, SUBJECT_DISTANCE_RANGE = 41996, IMAGE_UNIQUE_ID = 42016, GAMMA = 42240,
    };

    std::vector<std::uint16_t> subject_area;
    std::int32_t custom_rendered = ABSENT;
    std::int32_t exposure_mode = ABSENT;
    std::int32_t white_balance = ABSENT;
    RstRational digital_zoom_ratio{NO_VALUE, 1};
    std::int32_t focal_length_in_35mm_film = ABSENT;
    std::int32_t scene_capture_type = ABSENT;
    std::int32_t gain_control = ABSENT;
    std::int32_t contrast = ABSENT;
    std::int32_t saturation = ABSENT;
    std::int32_t sharpness = ABSENT;
    std::vector<std::uint8_t> device_setting_description;
    std::int32_t subject_distance_range = ABSENT;
    std::string image_unique_id;
    RstRational gamma{0, 1};
};
