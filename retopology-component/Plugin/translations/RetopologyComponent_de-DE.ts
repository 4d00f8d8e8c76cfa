<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>RetopologyComponentRollout</name>
    <message>
        <source>Form</source>
        <translation>Formular</translation>
    </message>
    <message>
        <source>Target Size</source>
        <translation>Zielgröße</translation>
    </message>
    <message>
        <source>Face Count</source>
        <translation>Flächenanzahl</translation>
    </message>
    <message>
        <source>Preprocess Mesh</source>
        <translation>Netz vorverarbeiten</translation>
    </message>
    <message>
        <source>Compute</source>
        <translation>Berechnen</translation>
    </message>
    <message>
        <source>Reset</source>
        <translation>Zurücksetzen</translation>
    </message>
    <message>
        <source>Symmetry</source>
        <translation>Symmetrie</translation>
    </message>
    <message>
        <source>Axis</source>
        <translation>Achse</translation>
    </message>
    <message>
        <source>X</source>
        <translation>X</translation>
    </message>
    <message>
        <source>Y</source>
        <translation>Y</translation>
    </message>
    <message>
        <source>Z</source>
        <translation>Z</translation>
    </message>
    <message>
        <source>Verrix Settings</source>
        <translation>Verrix-Einstellungen</translation>
    </message>
    <message>
        <source>Quad Tolerance </source>
        <translation>Viereckstoleranz </translation>
    </message>
    <message>
        <source>Subdivision</source>
        <translation>Unterteilung</translation>
    </message>
    <message>
        <source>Regularize</source>
        <translation>Regularisieren</translation>
    </message>
    <message>
        <source>Anisotropy</source>
        <translation>Anisotropie</translation>
    </message>
    <message>
        <source>Adaptivity</source>
        <translation>Adaptivität</translation>
    </message>
    <message>
        <source>Write Journal File</source>
        <translation>Journaldatei schreiben</translation>
    </message>
    <message>
        <source>Velund Settings</source>
        <translation>Velund-Einstellungen</translation>
    </message>
    <message>
        <source>Sharp Edges</source>
        <translation>Scharfe Kanten</translation>
    </message>
    <message>
        <source>Align to Boundaries</source>
        <translation>An Rändern ausrichten</translation>
    </message>
    <message>
        <source>Adaptive</source>
        <translation>Adaptiv</translation>
    </message>
    <message>
        <source>Ostara Settings</source>
        <translation>Ostara-Einstellungen</translation>
    </message>
    <message>
        <source>Pure Quad Mesh</source>
        <translation>Reines Vierecksnetz</translation>
    </message>
    <message>
        <source>Extrinsic</source>
        <translation>Extrinsisch</translation>
    </message>
    <message>
        <source>Sharp Edges by Angle</source>
        <translation>Scharfe Kanten nach Winkel</translation>
    </message>
    <message>
        <source>Angle</source>
        <translation>Winkel</translation>
    </message>
    <message>
        <source>Smoothing</source>
        <translation>Glättung</translation>
    </message>
    <message>
        <source>Open VDB Settings</source>
        <translation>Open-VDB-Einstellungen</translation>
    </message>
    <message>
        <source>Voxel Size</source>
        <translation>Voxelgröße</translation>
    </message>
    <message>
        <source>Auto Edge</source>
        <translation>Automatische Kanten</translation>
    </message>
    <message>
        <source>Smoothing Groups</source>
        <translation>Glättungsgruppen</translation>
    </message>
    <message>
        <source>Material IDs</source>
        <translation>Material-IDs</translation>
    </message>
    <message>
        <source>UV Channel</source>
        <translation>UV-Kanal</translation>
    </message>
    <message>
        <source>Boolean Seams</source>
        <translation>Boolesche Nähte</translation>
    </message>
    <message>
        <source>Specified Normals</source>
        <translation>Festgelegte Normalen</translation>
    </message>
    <message>
        <source>Selected Edges</source>
        <translation>Ausgewählte Kanten</translation>
    </message>
    <message>
        <source>By Angle</source>
        <translation>Nach Winkel</translation>
    </message>
    <message>
        <source>Transfer Vertex Colors</source>
        <translation>Scheitelpunktfarben übertragen</translation>
    </message>
    <message>
        <source>Curves</source>
        <translation>Kurven</translation>
    </message>
    <message>
        <source>Output</source>
        <translation>Ausgabe</translation>
    </message>
    <message>
        <source>Singularities</source>
        <translation>Singularitäten</translation>
    </message>
    <message>
        <source>Verrix</source>
        <translation>Verrix</translation>
    </message>
    <message>
        <source>Velund</source>
        <translation>Velund</translation>
    </message>
    <message>
        <source>Ostara</source>
        <translation>Ostara</translation>
    </message>
    <message>
        <source>PreProcess</source>
        <translation>Vorverarbeitung</translation>
    </message>
    <message>
        <source>OpenVDB</source>
        <translation>OpenVDB</translation>
    </message>
    <message>
        <source>Original Mesh</source>
        <translation>Ursprüngliches Netz</translation>
    </message>
    <message>
        <source>Remeshed Mesh</source>
        <translation>Neu vernetztes Netz</translation>
    </message>
    <message>
        <source>Retopology Mesh</source>
        <translation>Retopologie-Netz</translation>
    </message>
    <message>
        <source>Reset the retopologized mesh to be identical to the input mesh.</source>
        <translation>Setzt das retopologisierte Netz auf das Eingabenetz zurück.</translation>
    </message>
    <message>
        <source>Generate the retopologized mesh based upon the present parameter selections.</source>
        <translation>Erzeugt das retopologisierte Netz mit den aktuell gewählten Parametern.</translation>
    </message>
    <message>
        <source>Set the retopology algorithm to employ.</source>
        <translation>Legt den zu verwendenden Retopologie-Algorithmus fest.</translation>
    </message>
    <message>
        <source>Desired number of faces for the retopologized mesh.</source>
        <translation>Gewünschte Anzahl der Flächen des retopologisierten Netzes.</translation>
    </message>
    <message>
        <source>Enable or disable automated remeshing of the input mesh. When enabled, the remeshed mesh will be retopologized, rather than the input mesh.</source>
        <translation>Schaltet die automatische Neuvernetzung des Eingabenetzes ein oder aus. Wenn sie aktiv ist, wird das neu vernetzte Netz statt des Eingabenetzes retopologisiert.</translation>
    </message>
    <message>
        <source>Select or deselect the x-normal midplane as a plane of enforced symmetry on the output mesh.</source>
        <translation>Wählt die Mittelebene mit x-Normale als erzwungene Symmetrieebene des Ausgabenetzes aus oder ab.</translation>
    </message>
    <message>
        <source>Select or deselect the y-normal midplane as a plane of enforced symmetry on the output mesh.</source>
        <translation>Wählt die Mittelebene mit y-Normale als erzwungene Symmetrieebene des Ausgabenetzes aus oder ab.</translation>
    </message>
    <message>
        <source>Select or deselect the z-normal midplane as a plane of enforced symmetry on the output mesh.</source>
        <translation>Wählt die Mittelebene mit z-Normale als erzwungene Symmetrieebene des Ausgabenetzes aus oder ab.</translation>
    </message>
    <message>
        <source>The highest acceptable margin of error from the Face Count vs the actual retopologized mesh. Lower values increase computation time.</source>
        <translation>Die größte zulässige Abweichung der Flächenanzahl des retopologisierten Netzes von der gewünschten Flächenanzahl. Kleinere Werte verlängern die Berechnung.</translation>
    </message>
    <message>
        <source>The ratio of surface points skipped vs sampled by retopologization.  Skipping many points (ratio greater than 1) can decrease calculation time but will greatly diminish the level of detail.</source>
        <translation>Das Verhältnis übersprungener zu abgetasteten Oberflächenpunkten bei der Retopologisierung.  Werden viele Punkte übersprungen (Verhältnis größer als 1), kann die Berechnung schneller werden, der Detailgrad sinkt jedoch stark.</translation>
    </message>
    <message>
        <source>The overall face uniformity of the retopologized mesh.  Higher values result in fewer singularities (vertices without 4 connected edges) at the expense of smoothing over fine details. </source>
        <translation>Die Gleichmäßigkeit der Flächen des retopologisierten Netzes insgesamt.  Höhere Werte ergeben weniger Singularitäten (Scheitelpunkte ohne 4 verbundene Kanten), glätten dafür aber feine Details.</translation>
    </message>
    <message>
        <source>Adaptivity to the curvature of the original surface.  Lower values cause faces to stretch less and “square up” at the expense of rounding out tight curves.  </source>
        <translation>Anpassung an die Krümmung der ursprünglichen Oberfläche.  Kleinere Werte lassen die Flächen weniger strecken und „quadratischer“ werden, runden dafür aber enge Kurven ab.</translation>
    </message>
    <message>
        <source>The size and shape of the retopologized faces.  Lower values result in more uniformly sized faces at the expense of rounding out tight curves.</source>
        <translation>Größe und Form der retopologisierten Flächen.  Kleinere Werte ergeben gleichmäßiger große Flächen, runden dafür aber enge Kurven ab.</translation>
    </message>
    <message>
        <source>Enable or disable writing of a journal file containing mesh and Verrix parameter data.</source>
        <translation>Schaltet das Schreiben einer Journaldatei mit Netz- und Verrix-Parameterdaten ein oder aus.</translation>
    </message>
    <message>
        <source>Enable or disable Velund's internal algorithm for hard edge detection.</source>
        <translation>Schaltet Velunds eigenen Algorithmus zur Erkennung harter Kanten ein oder aus.</translation>
    </message>
    <message>
        <source>When checked, the algorithm attempts to preserve the boundary geometry of the input mesh.</source>
        <translation>Wenn aktiviert, versucht der Algorithmus, die Randgeometrie des Eingabenetzes zu erhalten.</translation>
    </message>
    <message>
        <source>When checked, a non-uniform local spatial step is employed to improve geometric fidelity at a given target face count.</source>
        <translation>Wenn aktiviert, wird eine ungleichmäßige lokale räumliche Schrittweite verwendet, um bei gegebener Ziel-Flächenanzahl die geometrische Treue zu verbessern.</translation>
    </message>
    <message>
        <source>When checked, Ostara is forced to generate a pure quad mesh, rather than a quad-dominant mesh.</source>
        <translation>Wenn aktiviert, erzeugt Ostara ein reines Vierecksnetz statt eines überwiegend aus Vierecken bestehenden Netzes.</translation>
    </message>
    <message>
        <source>Toggle between extrinsic and intrinsic smoothness metrics.</source>
        <translation>Wechselt zwischen extrinsischem und intrinsischem Glattheitsmaß.</translation>
    </message>
    <message>
        <source>Enable or disable Ostara's internal algorithm for hard edge detection, based upon the specified edge angle.</source>
        <translation>Schaltet den eigenen Algorithmus von Ostara zur Erkennung harter Kanten anhand des angegebenen Kantenwinkels ein oder aus.</translation>
    </message>
    <message>
        <source>Set the angle above which hard edges will be detected.</source>
        <translation>Legt den Winkel fest, ab dem harte Kanten erkannt werden.</translation>
    </message>
    <message>
        <source>Number of smoothing iterations to apply to the output mesh.</source>
        <translation>Anzahl der Glättungsdurchläufe für das Ausgabenetz.</translation>
    </message>
    <message>
        <source>The voxel resolution used to arrive at the final mesh.  Smaller voxels result in a more detailed result at the expense of slower computation time and more RAM usage</source>
        <translation>Die Voxelauflösung, mit der das endgültige Netz erzeugt wird.  Kleinere Voxel ergeben ein detaillierteres Ergebnis, kosten aber mehr Rechenzeit und Arbeitsspeicher</translation>
    </message>
    <message>
        <source>Enable or disable the use of hard edges based upon adjacent face smoothing groups.</source>
        <translation>Schaltet harte Kanten anhand der Glättungsgruppen benachbarter Flächen ein oder aus.</translation>
    </message>
    <message>
        <source>Enable or disable the use of hard edges based upon adjacent face material IDs.</source>
        <translation>Schaltet harte Kanten anhand der Material-IDs benachbarter Flächen ein oder aus.</translation>
    </message>
    <message>
        <source>Enable or disable the use of hard edges based upon UV seams in the specified map.</source>
        <translation>Schaltet harte Kanten anhand der UV-Nähte im angegebenen Map-Kanal ein oder aus.</translation>
    </message>
    <message>
        <source>Set the map channel index from which UV seams are to be taken.</source>
        <translation>Legt den Index des Map-Kanals fest, aus dem die UV-Nähte genommen werden.</translation>
    </message>
    <message>
        <source>Enable or disable the use of hard edges based upon seams of an underlying Boolean object.</source>
        <translation>Schaltet harte Kanten anhand der Nähte eines zugrunde liegenden booleschen Objekts ein oder aus.</translation>
    </message>
    <message>
        <source>Enable or disable the use of hard edges based upon discontinuities in specified vertex normals between adjacent faces.</source>
        <translation>Schaltet harte Kanten anhand von Unstetigkeiten festgelegter Scheitelpunktnormalen zwischen benachbarten Flächen ein oder aus.</translation>
    </message>
    <message>
        <source>Enable or disable the use of hard edges based upon the edge selection on the input mesh.</source>
        <translation>Schaltet harte Kanten anhand der Kantenauswahl des Eingabenetzes ein oder aus.</translation>
    </message>
    <message>
        <source>Enable or disable the use of hard edges based upon the specified angle tolerance between adjacent face normals.</source>
        <translation>Schaltet harte Kanten anhand der angegebenen Winkeltoleranz zwischen den Normalen benachbarter Flächen ein oder aus.</translation>
    </message>
    <message>
        <source>Transfer alpha, shading, and standard vertex colors</source>
        <translation>Alpha-, Schattierungs- und normale Scheitelpunktfarben übertragen</translation>
    </message>
    <message>
        <source>Enable or disable use of manually-defined constraint curves.</source>
        <translation>Schaltet die Verwendung manuell festgelegter Führungskurven ein oder aus.</translation>
    </message>
    <message>
        <source>Select the mesh to pass up the modifier stack.</source>
        <translation>Wählt das Netz, das im Modifikatorstapel weitergegeben wird.</translation>
    </message>
    <message>
        <source>Enable or disable display of manually-defined constraint curves.</source>
        <translation>Schaltet die Anzeige manuell festgelegter Führungskurven ein oder aus.</translation>
    </message>
    <message>
        <source>Enable or disable display of singular vertices.</source>
        <translation>Schaltet die Anzeige singulärer Scheitelpunkte ein oder aus.</translation>
    </message>
</context>
</TS>
