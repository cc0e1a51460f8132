// The content operators by name. The page interpreter attaches the handlers.
#include <algorithm>
#include <array>
#include <cstring>

#include "formats/pdf/PdfLexer.h"

namespace {

// Holds the content operators and answers three questions about them: which entry has a given
// name, where an entry sits, and how many there are. Lookups return pointers into this one table,
// so an operator can be compared and indexed by address. Its order is a contract with the handler
// table in PdfRender.cpp, which is read by the same index, so an operator added here needs its
// handler at the same position there.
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

constexpr int kCount = static_cast<int>(sizeof kOperators / sizeof kOperators[0]);

bool name_before(const PdfOperator* a, const PdfOperator* b) { return std::strcmp(a->name, b->name) < 0; }

} // namespace

// Looked up once per operator of a content stream: by halves over the names in byte order.
const PdfOperator* pdf_find_operator(const char* name)
{
    // Built on the first call and kept. Pointers are sorted rather than entries, so the table
    // order that pdf_operator_index reports stays as written.
    static const std::array<const PdfOperator*, kCount> sorted = [] {
        std::array<const PdfOperator*, kCount> a{};
        for (int i = 0; i < kCount; ++i)
            a[static_cast<std::size_t>(i)] = &kOperators[i];
        std::sort(a.begin(), a.end(), name_before);
        return a;
    }();
    const PdfOperator key{name, nullptr};
    auto it = std::lower_bound(sorted.begin(), sorted.end(), &key, name_before);
    // lower_bound gives the first name not below the key, which for an unknown name is a different
    // operator or the end, hence both tests.
    return it != sorted.end() && std::strcmp((*it)->name, name) == 0 ? *it : nullptr;
}

int pdf_operator_index(const PdfOperator* op)
{
    // Subtracting the table's start counts entries, not bytes: the entry for "B" gives 1.
    return op >= kOperators && op < kOperators + kCount ? static_cast<int>(op - kOperators) : -1;
}

int pdf_operator_count() { return kCount; }
