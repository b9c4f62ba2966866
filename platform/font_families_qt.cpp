#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QString>

#include <set>

#include "platform/font_families.h"

namespace {

// Qt names a family that fontconfig has from two foundries (URW's fonts come as OpenType and as
// Type 1, "urw" and "UKWN") "Family [foundry]", once per foundry. The user knows the family by its
// plain name, which is also what a text layer must store.
QString FamilyWithoutFoundry(const QString& family)
{
    const qsizetype tag = family.lastIndexOf(QStringLiteral(" ["));
    return tag > 0 && family.endsWith(u']') ? family.left(tag) : family;
}

// The family the database gives a font asked for by this name.
QString FamilyResolvedFrom(const QString& name)
{
    QFont probe(name);
    probe.setPixelSize(20);
    return QFontInfo(probe).family();
}

}  // namespace

std::vector<FontFamilyInfo> SystemFontFamilies()
{
    std::vector<FontFamilyInfo> out;
    if (!QGuiApplication::instance())
        return out;
    std::set<QString> offered;
    for (const QString& listed : QFontDatabase::families()) {
        if (QFontDatabase::isPrivateFamily(listed))
            continue;
        // A bracketed tail is a foundry only when the plain name finds that family; a family
        // whose own name ends in brackets keeps it.
        QString family = FamilyWithoutFoundry(listed);
        const bool tagged = family != listed && FamilyWithoutFoundry(FamilyResolvedFrom(family)) == family;
        if (!tagged) {
            family = listed;
            // A generic name resolves to some real family; a family of its own resolves to itself.
            if (FamilyResolvedFrom(family) != family)
                continue;
        }
        if (!offered.insert(family).second)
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
