// Resource ids, shared by instalar.rc and the code that loads them.
#pragma once

#define INSTALAR_ICON 1
#define INSTALAR_HAND 2
#define INSTALAR_BULLET_INACTIVE 10
#define INSTALAR_BULLET_ACTIVE 11
#define INSTALAR_LOGO_PRODUCT 12
#define INSTALAR_LOGO_MAKER 13
