// SPDX-License-Identifier: Apache-2.0
// The board's own host program: prints the board's name.
#include <stdio.h>

int main(void)
{
    puts("board_images");
    return 0;
}
