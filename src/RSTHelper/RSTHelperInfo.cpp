// The library's entry, the log callback and the two informational exports.
#include "RSTHelperFrame.h"
#include "RSTHelperProbe.h"

#include <memory>

RSTHELPER_API int RSTHelperInitialize(RSTHelperLogProc log)
{
    rsthelper_set_log(log);
    return 0;
}

RSTHELPER_API void RSTHelperTerminate(void) {}

RSTHELPER_API int RSTHelperDPIToPPM(int dpi) { return static_cast<int>(dpi * 100.0 / 2.54); }



RSTHELPER_API int RSTHelperGetImageInfomation(const char* path, RST_IMAGE_INFO* info)
{
    return rsthelper_boundary("RSTHelperGetImageInfomation", [&] {
        FileInputStorage storage(rsthelper_file_name(path));
        std::unique_ptr<RstImageInfo> image(RstImageInfo::create(&storage, 1));
        if (!image)
            rsthelper_not_made("RstImageInfo::create()");
        *info = RST_IMAGE_INFO{image->width,
                               image->height,
                               image->x_resolution,
                               image->y_resolution,
                               RSTHelperDPIToPPM(image->x_resolution),
                               RSTHelperDPIToPPM(image->y_resolution),
                               image->bits_per_sample,
                               image->samples_per_pixel};
        return 0;
    });
}


