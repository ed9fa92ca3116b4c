#pragma once

// The names the views and the stylesheet share: every colour a view shows is a
// tone, every text a role. AppStyle turns them into colours, sizes and weights.
namespace Kit {

// The theme's colours by meaning.
enum class Tone {
    Text,  // body text
    Muted, // secondary text
    Primary,
    Secondary,
    Accent,
    Success,
    SuccessStrong, // the success colour darkened, for sums of money received
    Error,
    Warning,
    OnPrimary,     // white, on the primary colour or a gradient
    OnPrimarySoft, // white at 85 %, captions on the primary colour
    Danger,        // the strong red of warnings, deletions and expenses
    DangerStrong,  // darker red, for a failure in small letters
    // Colours of kinds of things (donations, supports, notification kinds).
    Orange,
    OrangeStrong, // a lock that lifts by itself
    Teal,
    Blue,
    Purple,
    Amber,
    Cyan,
    WarningStrong, // the warning colour dark enough for text
    Neutral,       // grey of a choice not taken
    Faint,         // a large pale icon
    Pale,          // the grey of an empty chip
    Subdued,       // the grey of an icon not chosen
    Rose,          // the soft red of the expenses series
    // The dashboard's menu and the report types.
    Sky,
    Green,
    Lavender,
    Indigo,
    Gold,
    Violet, // keep last: Kit::toneFor() walks the tones up to it
};

// What a text is; its size and weight come from the stylesheet.
enum class TextRole {
    Display,   // the association's name on the splash, the wallet total
    PageTitle, // the login card's title
    Headline,  // a form's title, the sum of a payment
    BarTitle,  // the application bar's title and a message dialog's
    Money,     // a figure of money in a card
    Title,     // a section's title
    SectionTitle,
    CardTitle, // a name heading a card
    Initial,   // the first letter of a name in a round mark
    Subtitle,
    Heading, // a name in a list row
    Emphasis,
    Tab, // a tab's name (the current tab's is a Heading)
    BodyLarge,
    Strong,
    Label, // a field's label
    Body,
    CaptionStrong,
    CaptionMedium,
    Caption,
    SmallStrong,
    Small,
    Tiny,
    ChartLabel, // a chart's axis labels
    Error,      // the error colour
};

} // namespace Kit
