#pragma once

// Macros, because the resource compiler reads this file too.
#define IDS_PROJECT_NAME 100
#define IDB_MENU_16 201
#define IDB_MENU_13 202
