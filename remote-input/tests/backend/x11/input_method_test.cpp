// Text through an input method in between, as on a desktop with IBus: xterm reading through
// XIM, and a GTK program through IBus's GTK module and through XIM, on us, de, fr, ru and on
// us,ru with Russian active, beside the same applications with no input method. One server,
// one IBus (about 3 s to start) and one of each application serve the whole table.
#include "input_method_table.h"

namespace zv::x11test {
namespace {

TEST(InputMethod, TextThroughInputMethodsIsExactOnEveryLayout) {
    // Each layout's own characters, characters it lacks (typed on slots), and plain ASCII.
    const std::string borrowed = cjk(0x4E00, 30);
    type_through_input_methods({
        {"us", "", 0, "Hello, World! 1+2=3 [ok] ~`|\\ é ü ß Жж " + borrowed},
        {"de", "", 0, "Grüße: Äpfel, Öl, Übung, Straße. Hello 42 é ç Жж " + borrowed},
        {"fr", "", 0, "Déjà vu, ça va, très où à! Hello 42 ä ß Жж " + borrowed},
        {"ru", "", 0, "Привет, мир! Съешь ещё этих булок, Ёж. Hello 42 é ß " + borrowed},
        {"us,ru", "", 1, "Привет, мир! Съешь ещё этих булок, Ёж. Hello 42 é ß " + borrowed},
    });
}

}  // namespace
}  // namespace zv::x11test
