/*
 * Declares the usage text, a constant character array shared between files.
 */
#pragma once

extern const char kUsageText[];
