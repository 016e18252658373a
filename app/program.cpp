#include "program.h"

#include "http_client.h"
#include "picture_check.h"
#include "platform/process_end.h"
#include "qt_translation.h"
#include "safe_save.h"
#include "stale_partials.h"
#include "tk_app.h"

#include <QApplication>
#include <QTimer>

namespace lumotra {

void run_program(int argc, char** argv, Context ctx, std::function<void(gui_Window&)> on_shown) {
    QApplication app(argc, argv);
    const std::unique_ptr<QTranslator> qt_texts =
        load_qt_translation(QLocale(), qt_translation_folders());
    if (qt_texts)
        QApplication::installTranslator(qt_texts.get());
    // Before any thread that makes requests starts.
    http_global_init();
    // Half-written copies that a killed earlier run may have left (never whole pictures).
    remove_stale_partials(QLatin1String(output_folder), 600);

    gui_Window window(std::move(ctx));
    if (on_shown)
        QTimer::singleShot(0, &app, [&window, on_shown] { on_shown(window); });
    const int status = window.tk_gui();
    // Closing the window ends everything at once: detached workers may be mid-request, so
    // skip static destructors that they might still be using. Saved pictures are whole
    // already (written aside, then renamed).
    end_process_now(status);
}

} // namespace lumotra
