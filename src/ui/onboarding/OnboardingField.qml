import QtQuick
import Murlane.Components

// A text field of the onboarding: 36 high on a faint fill, its prompt in the
// onboarding's prompt colour.
Field {
    colors: OnboardingStyle.colors
    fontSize: 11.5
    fontWeight: Font.Medium
    heightPoints: 36
    paddingPoints: 11
    radiusPoints: 8
    fillOpacity: 0.075
    textOpacity: 0.88
    promptOpacity: 0.38
}
