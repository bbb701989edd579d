#pragma once

// Set from "--debug" on the command line before any thread starts; read-only afterwards.
extern bool DEBUG;
