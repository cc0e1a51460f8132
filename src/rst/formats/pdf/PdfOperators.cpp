// The content operators by name. The page interpreter attaches the handlers.
#include <cstring>

#include "formats/pdf/PdfLexer.h"

namespace {

const PdfOperator kOperators[] = {
    {"b", nullptr},   {"B", nullptr},   {"b*", nullptr},  {"B*", nullptr},  {"BDC", nullptr}, {"BI", nullptr},
    {"BMC", nullptr}, {"BT", nullptr},  {"BX", nullptr},  {"c", nullptr},   {"cm", nullptr},  {"cs", nullptr},
    {"CS", nullptr},  {"d", nullptr},   {"d0", nullptr},  {"d1", nullptr},  {"Do", nullptr},  {"DP", nullptr},
    {"EI", nullptr},  {"EMC", nullptr}, {"ET", nullptr},  {"EX", nullptr},  {"f", nullptr},   {"F", nullptr},
    {"f*", nullptr},  {"g", nullptr},   {"G", nullptr},   {"gs", nullptr},  {"h", nullptr},   {"i", nullptr},
    {"ID", nullptr},  {"j", nullptr},   {"J", nullptr},   {"k", nullptr},   {"K", nullptr},   {"l", nullptr},
    {"m", nullptr},   {"M", nullptr},   {"MP", nullptr},  {"n", nullptr},   {"q", nullptr},   {"Q", nullptr},
    {"re", nullptr},  {"rg", nullptr},  {"RG", nullptr},  {"ri", nullptr},  {"s", nullptr},   {"S", nullptr},
    {"sc", nullptr},  {"SC", nullptr},  {"scn", nullptr}, {"SCN", nullptr}, {"sh", nullptr},  {"Tc", nullptr},
    {"Td", nullptr},  {"TD", nullptr},  {"Tf", nullptr},  {"Tj", nullptr},  {"TJ", nullptr},  {"TL", nullptr},
    {"Tm", nullptr},  {"Tr", nullptr},  {"Ts", nullptr},  {"Tw", nullptr},  {"Tz", nullptr},  {"T*", nullptr},
    {"v", nullptr},   {"w", nullptr},   {"W", nullptr},   {"W*", nullptr},  {"y", nullptr},   {"'", nullptr},
    {"\"", nullptr},
};

static_assert(sizeof kOperators / sizeof kOperators[0] == 73);

} // namespace

const PdfOperator* pdf_find_operator(const char* name)
{
    for (const PdfOperator& op : kOperators)
        if (std::strcmp(op.name, name) == 0)
            return &op;
    return nullptr;
}

int pdf_operator_count() { return static_cast<int>(sizeof kOperators / sizeof kOperators[0]); }
