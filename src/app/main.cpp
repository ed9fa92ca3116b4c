#include "config/app_config.h"
#include "services/supabase_service.h"

#include <QApplication>
#include <QLabel>

// Placeholder window until the application root lands.
int main(int argc, char** argv) {
    Q_INIT_RESOURCE(assets);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("oribel"));
    QApplication::setOrganizationName(QStringLiteral("oribel"));
    QApplication::setLayoutDirection(Qt::RightToLeft);
    QLabel label(QStringLiteral("جمعية أوريبل"));
    label.setAlignment(Qt::AlignCenter);
    label.resize(1280, 800);
    label.show();
    return app.exec();
}
