/*
 * Builds the text of the PHP page that the server dialog shows for copying. The page is one raw
 * string with two markers, @SEMILLA@ and @SERVIDOR@, which are filled last. Before that, the host
 * name is turned into pure-ASCII HTML so it can sit inside the form's value attribute. The
 * function keeps no state and touches no database code, so it can be called at any time.
 */
#include "PaginaPHP.h"

// The seed is written into the page as a decimal literal, so the page's SEMILLA_BD must be the
// seed the program used when it stored the passwords, or no typed password will match. The server
// text is only the form's starting value; the visitor may change it before posting.
QString paginaObtenerIPRemota(const QString& servidor, std::uint32_t semilla) {
    // The page is plain ASCII (accents as HTML entities), so it survives being pasted into a
    // file in any encoding; it talks Windows-1252 with the browser and latin1 with the server,
    // the program's own text.
    QString servidorHtml = servidor.toHtmlEscaped();
    // toHtmlEscaped turns &, <, > and the double quote into entities but leaves the apostrophe. It
    // is added by hand so the value is escaped like the page's own html() with ENT_QUOTES.
    servidorHtml.replace(QLatin1Char('\''), QLatin1String("&#039;"));
    // Outside ASCII the host name goes as character references as well.
    QString servidorAscii;
    // This loop must run after the escaping: the other way round, toHtmlEscaped would turn the '&'
    // of each new reference into &amp;. Each UTF-16 unit at or above 0x80 becomes a decimal
    // reference, e.g. "ñ" (U+00F1) becomes &#241;, and ASCII units are kept as they are.
    for (QChar c : servidorHtml) {
        servidorAscii += c.unicode() < 0x80 ? QString(c) : QStringLiteral("&#%1;").arg(c.unicode());
    }

    // The raw literal closes only at )PHP", so the quotes, backslashes and parentheses of the PHP
    // need no escaping. With no posted opobtener the page shows the empty form; on submit it tries
    // the hosts, selects the database, sets latin1 and looks up the upper-cased user with the
    // scrambled password. In conectar, "db1:3307,db2" tries db1 on port 3307, then db2 on the
    // default port. An entry with several colons and no brackets is taken whole as the host. The
    // plain USUARIO equality lets the user key serve the search, while the BINARY comparisons
    // demand exact bytes.
    QString p = QStringLiteral(R"PHP(<?php
// obteneripremota.php: reads a user's public IP from the table of Pellumbra publica.
header('Content-Type: text/html; charset=windows-1252');
mysqli_report(MYSQLI_REPORT_OFF);

// The program stores each password scrambled with this seed; the typed one is scrambled the
// same way before it is compared.
define('SEMILLA_BD', @SEMILLA@);

function cifrar($texto, $semilla) {
    $estado = $semilla;
    $salida = '';
    for ($i = 0; $i < strlen($texto); $i++) {
        $estado = ($estado * 134775813 + 1) & 0xFFFFFFFF;
        $salida .= chr(ord($texto[$i]) ^ ($estado >> 24));
    }
    return $salida;
}

// Upper case as the program writes user names (Windows-1252 letters included).
function mayusculas($texto) {
    $texto = strtoupper($texto);
    $salida = '';
    for ($i = 0; $i < strlen($texto); $i++) {
        $b = ord($texto[$i]);
        if ($b >= 0xE0 && $b <= 0xFE && $b != 0xF7) {
            $b -= 0x20;
        } elseif ($b == 0x9A || $b == 0x9C || $b == 0x9E) {
            $b -= 0x10;
        } elseif ($b == 0xFF) {
            $b = 0x9F;
        }
        $salida .= chr($b);
    }
    return $salida;
}

function html($valor) {
    return htmlspecialchars((string) $valor, ENT_QUOTES | ENT_SUBSTITUTE, 'Windows-1252');
}

// The first server of a list "host[:port],host[:port],..." that takes the connection and is
// ready (a Galera node without quorum is passed over); each gets 3 s. False when none does.
function conectar($lista, $usuario, $contrasena) {
    foreach (explode(',', $lista) as $entrada) {
        $entrada = trim($entrada);
        if ($entrada === '') {
            continue;
        }
        $host = $entrada;
        $puerto = (int) ini_get('mysqli.default_port');
        if (preg_match('/^\[(.+)\](?::(\d+))?$/', $entrada, $m)) {
            $host = $m[1];
            if (isset($m[2])) {
                $puerto = (int) $m[2];
            }
        } elseif (substr_count($entrada, ':') == 1) {
            list($h, $p) = explode(':', $entrada);
            if (ctype_digit($p)) {
                $host = $h;
                $puerto = (int) $p;
            }
        }
        $bd = mysqli_init();
        $bd->options(MYSQLI_OPT_CONNECT_TIMEOUT, 3);
        if (!@$bd->real_connect($host, $usuario, $contrasena, null, $puerto)) {
            continue;
        }
        $encendido = @$bd->query('SELECT @@wsrep_on');
        if (!$encendido && $bd->errno == 1047) {
            $bd->close();
            continue;
        }
        $fila = $encendido ? $encendido->fetch_row() : null;
        if ($fila && $fila[0] == 1) {
            $listo = @$bd->query("SHOW STATUS LIKE 'wsrep_ready'");
            $estado = $listo ? $listo->fetch_row() : null;
            if (!$estado || $estado[1] !== 'ON') {
                $bd->close();
                continue;
            }
            // A cluster node: read what other nodes have just stored.
            @$bd->query('SET SESSION wsrep_sync_wait = 1');
        }
        return $bd;
    }
    return false;
}

function campo($nombre) {
    return isset($_POST[$nombre]) && is_string($_POST[$nombre]) ? $_POST[$nombre] : '';
}
?>
<html>
<head>
<meta http-equiv="Content-Type" content="text/html; charset=windows-1252">
<title>Trevanok - Obtenci&oacute;n de IP P&uacute;blica remotamente</title>
</head>
<body bgcolor="#FFFFFF" text="#000000">
<?php
if (!isset($_POST['opobtener'])) {
?>
<form method="POST" action="obteneripremota.php" accept-charset="windows-1252">
<table border="1">
<tr><td>IP Servidor </td><td><input type="text" name="servidor" size="20" maxlength="255" value="@SERVIDOR@"></td></tr>
<tr><td>Base datos </td><td><input type="text" name="bd" size="20" maxlength="100" value="corvelt"></td></tr>
<tr><td>Tabla</td><td><input type="text" name="tabla" size="20" maxlength="100" value="ip"></td></tr>
<tr><td>Usuario BD </td><td><input type="text" name="usuario" size="20" maxlength="100" value="corvelt"></td></tr>
<tr><td>Contrase&ntilde;a BD </td><td><input type="password" name="contrasena" size="20" maxlength="20" value=""></td></tr>
<tr><td>Usuario</td><td><input type="text" name="usuarioip" size="20" maxlength="25" value=""></td></tr>
<tr><td>Contrase&ntilde;a</td><td><input type="password" name="contrasenaip" size="20" maxlength="20" value=""></td></tr>
</table>
<input type="submit" name="opobtener" value="Obtener IP P&uacute;blica">
</form>
<?php
} else {
    $bd = conectar(campo('servidor'), campo('usuario'), campo('contrasena'));
    if (!$bd || !$bd->select_db(campo('bd'))) {
        echo "No se pudo conectar a la base de datos, int&eacute;ntelo en otro momento.";
        exit;
    }
    $bd->set_charset('latin1');
    $tabla = '`' . str_replace('`', '``', campo('tabla')) . '`';
    $sentencia = $bd->prepare('SELECT USUARIO, NOMBRECOMPLETO, IPACTUAL, FECHACAMBIO FROM '
        . $tabla . ' WHERE USUARIO = ? AND BINARY CONVERT(USUARIO USING latin1) = ?'
        . ' AND BINARY CONVERT(CONTRASENA USING latin1) = ? LIMIT 1');
    $encontrado = false;
    if ($sentencia) {
        $usuario = mayusculas(campo('usuarioip'));
        $contrasena = cifrar(campo('contrasenaip'), SEMILLA_BD);
        $sentencia->bind_param('sss', $usuario, $usuario, $contrasena);
        if ($sentencia->execute()) {
            $sentencia->bind_result($rUsuario, $rNombre, $rIP, $rFecha);
            $encontrado = $sentencia->fetch() === true;
        }
    }
    if ($encontrado) {
?>
<form name="obteneripremota" method="post" action="obteneripremota.php">
<table border="1" width="80%" style="font-family: Verdana; font-size: 8pt">
<tr><td>Usuario</td><td>Otro dato</td><td>IP P&uacute;blica actual</td><td>Fecha cambio</td></tr>
<tr><td><?php echo html($rUsuario); ?></td><td><?php echo html($rNombre); ?></td><td><?php echo html($rIP); ?></td><td><?php echo html($rFecha); ?></td></tr>
</table>
</form>
<?php
    } else {
        echo "El usuario no existe o la contrase&ntilde;a es incorrecta.";
    }
    $bd->close();
}
?>
</body>
</html>
)PHP");
    // The seed is replaced before the host, so a host text that happens to contain "@SEMILLA@"
    // stays literal in the form. A seed of 12345 yields define('SEMILLA_BD', 12345);.
    p.replace(QLatin1String("@SEMILLA@"), QString::number(semilla));
    // replace changes every occurrence, but in the page this marker sits only in the servidor
    // field's double-quoted value attribute, which the escaped host cannot close.
    p.replace(QLatin1String("@SERVIDOR@"), servidorAscii);
    return p;
}
