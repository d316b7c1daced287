#include "desktop/credentialsdialog.h"

#include <cstdio>

#include "core/launchparams.h"

int showAuthenticationDialog(LaunchParams&)
{
    fprintf(stderr, "zemlauncher: the authentication dialog is not available yet\n");
    return 2;
}

int askProxyCredentials(LaunchParams&)
{
    fprintf(stderr, "zemlauncher: the proxy-credentials prompt is not available yet\n");
    return 2;
}
