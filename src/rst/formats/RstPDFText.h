// Texts of a PDF document's information (Title, Author, dates...) as the library's multibyte text.
#pragma once

#include <cstddef>

// Converts an engine text (its bytes followed by two zero bytes) into buffer (size bytes, always
// terminated when size > 0) and returns the length written. UTF-16 text (big-endian after FE FF,
// little-endian after FF FE) becomes Japanese code-page text (CP932), a character it lacks '?'; any other
// text is copied as it is. The text is not changed and the process locale is left alone. A null text
// gives 0.
std::size_t rst_pdf_decode_text(const char* text, char* buffer, std::size_t size);
