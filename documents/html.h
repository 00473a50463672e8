// Internal to documents/: the paper frame and the few recurring HTML
// pieces (captions, pills, table cells, signature lines) with their styles,
// so every document looks like the same office's stationery.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "ledger/udb.h"

namespace documents {

// The outer "jr-paper" div, opened; close it with "</div>".
// `border` is the full CSS border value.
std::string PaperOpen(int maxWidthPx, std::string_view padding,
                      std::string_view border = "1px solid #cbd5e1");

// <div style="...">content</div>
std::string Div(std::string_view style, std::string_view content);
// <span style="...">content</span>
std::string Span(std::string_view style, std::string_view content);

// A small spaced-out grey caption over a block.
std::string Caption(std::string_view text, std::string_view color = "#64748b");
// A rounded status pill.
std::string Pill(std::string_view text, std::string_view background, std::string_view color,
                 std::string_view fontSize = "11px");

// Opens a "jr-table-wrap" div and a full-width collapsed table; close
// both with kTableClose. `border` is an optional CSS border of the table.
std::string TableOpen(std::string_view fontSize, std::string_view border = "");
constexpr const char* kTableClose = "</table></div>";

// A signature line of `widthPx` over its caption block.
std::string SignatureLine(int widthPx, int heightPx, std::string_view lineStyle,
                          std::string_view captionHtml);

// The letterhead row of a document, opened: brand on the left, number box
// on the right, over a double rule in `color`. Close it with "</div>".
std::string LetterheadOpen(std::string_view color, int marginBottomPx);
// The brand side of a letterhead: the brand mark (`markPx` square) beside
// the fleet name in `nameStyle` and the HTML `lines` under it.
std::string BrandBlock(const TFleetSettings& s, int markPx, std::string_view nameStyle,
                       std::string_view lines);
// The fleet name style of most letterheads: bold capitals in `color`.
std::string FleetNameStyle(int fontPx, std::string_view color);
// The tagline and the address, phone and registration line under it.
std::string TaglineAndContacts(const TFleetSettings& s);
// The office's details that print (TFleetDB::PrintedSetting; empty ones
// left out), escaped and joined with " &middot; ", in a small grey div in
// `color`; nothing at all when none prints.
std::string ContactLine(std::initializer_list<std::string_view> texts,
                        std::string_view color = "#64748b");

// The stamp of a void document, opened right after PaperOpen: a frame for
// a large diagonal "VOID" over the whole page and a red banner with when,
// by whom and why it was voided. Close it with "</div>" before the paper.
std::string VoidOpen(std::string_view voidedAt, std::string_view voidedBy, std::string_view reason);

// Monospace font stack used for plates, numbers and amounts.
constexpr const char* kMono =
    "font-family:ui-monospace,'Cascadia Mono',Consolas,'DejaVu Sans Mono',monospace";

}  // namespace documents
