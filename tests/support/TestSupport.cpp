// Anchors the test support library; the shared fixtures live beside it.
