/*
 * Tracks the open elements as a stack and hands text on as each one closes, so a subclass sees
 * plain fields and no nesting.
 */
#include "cloud/r2/R2ListingReader.h"

namespace murlane {

void R2ListingReader::startElement(QStringView name) {
    m_text.clear();
    m_path.append(name.toString());
    if (name == m_entry)
        entryStarted();
}

void R2ListingReader::characters(QStringView text) {
    m_text += text;
}

void R2ListingReader::endElement(QStringView name) {
    // The closing element is still last in the path, so its parent sits at size - 2. Elements
    // nested deeper inside an entry's field match no branch and are dropped.
    if (m_path.size() >= 2 && m_path.at(m_path.size() - 2) == m_entry)
        entryField(name, m_text);
    else if (name == m_entry)
        entryEnded();
    else if (m_path.size() == 2)
        topField(name, m_text);
    if (!m_path.isEmpty())
        m_path.removeLast();
    m_text.clear();
}

} // namespace murlane
