/*
 * Recolours the selection and link roles of a palette taken by value, so the caller's own stays
 * unchanged and the other roles pass through.
 */
#pragma once

#include <QPalette>

// The selection colours of the journal dialogs' lists and fields.
inline QPalette journalListPalette(QPalette palette)
{
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Highlight, QColor(207, 225, 231));
        palette.setColor(group, QPalette::HighlightedText, Qt::black);
        palette.setColor(group, QPalette::Link, QColor(207, 225, 231));
    }
    // Disabled widgets get a dark highlight instead of the pale one, so they stay out of the loop.
    palette.setColor(QPalette::Disabled, QPalette::Highlight, QColor(10, 36, 106));
    palette.setColor(QPalette::Disabled, QPalette::HighlightedText, Qt::black);
    palette.setColor(QPalette::Disabled, QPalette::Link, QColor(207, 225, 231));
    return palette;
}
