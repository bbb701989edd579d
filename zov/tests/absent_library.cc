// Linked under a name that no file has (its soname), so that whatever needs it cannot be loaded.
int ZovTestAbsentLibrary() { return 0; }
