// Identifiers of the plug-in's resources, shared by the resource script and the code.
#pragma once

#define IDS_PRODUCT_SHORT_NAME 1
#define IDS_PRODUCT_TITLE 3
#define IDS_INSTALL_ERROR 4
