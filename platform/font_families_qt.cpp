#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QString>

#include "platform/font_families.h"

std::vector<FontFamilyInfo> SystemFontFamilies()
{
    std::vector<FontFamilyInfo> out;
    if (!QGuiApplication::instance())
        return out;
    for (const QString& family : QFontDatabase::families()) {
        if (QFontDatabase::isPrivateFamily(family))
            continue;
        // A generic name resolves to some real family; a family of its own resolves to itself.
        QFont probe(family);
        probe.setPixelSize(20);
        if (QFontInfo(probe).family() != family)
            continue;
        FontFamilyInfo info;
        info.name.assign(reinterpret_cast<const char16_t*>(family.utf16()), static_cast<size_t>(family.size()));
        info.scalable = QFontDatabase::isSmoothlyScalable(family);
        const QList<QFontDatabase::WritingSystem> systems = QFontDatabase::writingSystems(family);
        bool symbolOnly = !systems.isEmpty();
        for (QFontDatabase::WritingSystem system : systems)
            if (system != QFontDatabase::Symbol && system != QFontDatabase::Any)
                symbolOnly = false;
        if (symbolOnly)
            info.charset = kCharsetSymbol;
        out.push_back(std::move(info));
    }
    return out;
}
