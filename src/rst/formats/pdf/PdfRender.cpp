// Page interpretation: not built yet; every page is refused as unsupported until the content interpreter
// and the object-list output exist.
#include "formats/pdf/PdfDocument.h"

void pdf_render_page_n(int n)
{
    if (!pdf_page_get(n))
        pdf_fail(PDF_ERR_MISSING);
    pdf_fail(PDF_ERR_UNSUPPORTED);
}
