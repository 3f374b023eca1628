// The whole table, opt-in (label `matrix`, and ZV_MATRIX=1): every application with every way
// of reaching each input-method server, on us, ru, il, us intl, de neo and us,ru with Russian
// active, each with a text that fits the slots, one with 300+ distinct characters and a
// 5,000-character paste. ZV_MATRIX_TEXTS=fits,wide,paste narrows the texts,
// ZV_MATRIX_CLIENTS=zv-gtk3-ibus-xim,... the applications, ZV_MATRIX_LAYOUTS=us,il,... the
// layouts (as the messages name them, "us(intl) group 0").
#include <cstdlib>

#include "input_method_table.h"

namespace zv::x11test {
namespace {

// Whether `value` is among the comma-separated `list` of the variable `name` (or it is unset).
bool listed(const char* name, const std::string& value) {
    const char* list = std::getenv(name);
    if (list == nullptr) return true;
    std::stringstream items(list);
    for (std::string item; std::getline(items, item, ',');) {
        if (item == value) return true;
    }
    return false;
}

std::vector<Case> chosen(const std::vector<Client>& clients, std::vector<Case> cases) {
    std::vector<Case> out;
    for (Case& c : cases) {
        const std::string kind = c.what == name_of(Text::Fits)   ? "fits"
                                 : c.what == name_of(Text::Wide) ? "wide"
                                                                 : "paste";
        std::string layout = c.layout.layouts;
        if (!c.layout.variant.empty()) layout += "(" + c.layout.variant + ")";
        if (listed("ZV_MATRIX_TEXTS", kind) && listed("ZV_MATRIX_LAYOUTS", layout) &&
            listed("ZV_MATRIX_CLIENTS", clients[c.client].name())) {
            out.push_back(std::move(c));
        }
    }
    return out;
}

class InputMethodMatrix : public ::testing::TestWithParam<Method> {};

TEST_P(InputMethodMatrix, EveryApplicationLayoutAndText) {
    if (std::getenv("ZV_MATRIX") == nullptr) GTEST_SKIP() << "opt-in: set ZV_MATRIX=1";
    const std::vector<Client> clients = clients_of(GetParam());
    type_table(clients, chosen(clients, cross_product(clients)));
}

INSTANTIATE_TEST_SUITE_P(Servers, InputMethodMatrix,
                         ::testing::Values(Method::Direct, Method::Ibus, Method::Fcitx),
                         [](const auto& info) {
                             return info.param == Method::Direct ? std::string("NoInputMethod")
                                    : info.param == Method::Ibus ? std::string("Ibus")
                                                                 : std::string("Fcitx5");
                         });

}  // namespace
}  // namespace zv::x11test
