<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="pt_BR">
<context>
    <name>RetopologyComponentRollout</name>
    <message>
        <source>Form</source>
        <translation>Formulário</translation>
    </message>
    <message>
        <source>Target Size</source>
        <translation>Tamanho alvo</translation>
    </message>
    <message>
        <source>Face Count</source>
        <translation>Contagem de faces</translation>
    </message>
    <message>
        <source>Preprocess Mesh</source>
        <translation>Pré-processar malha</translation>
    </message>
    <message>
        <source>Compute</source>
        <translation>Calcular</translation>
    </message>
    <message>
        <source>Reset</source>
        <translation>Redefinir</translation>
    </message>
    <message>
        <source>Symmetry</source>
        <translation>Simetria</translation>
    </message>
    <message>
        <source>Axis</source>
        <translation>Eixo</translation>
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
        <translation>Configurações do Verrix</translation>
    </message>
    <message>
        <source>Quad Tolerance </source>
        <translation>Tolerância de quads </translation>
    </message>
    <message>
        <source>Subdivision</source>
        <translation>Subdivisão</translation>
    </message>
    <message>
        <source>Regularize</source>
        <translation>Regularizar</translation>
    </message>
    <message>
        <source>Anisotropy</source>
        <translation>Anisotropia</translation>
    </message>
    <message>
        <source>Adaptivity</source>
        <translation>Adaptatividade</translation>
    </message>
    <message>
        <source>Write Journal File</source>
        <translation>Gravar arquivo de diário</translation>
    </message>
    <message>
        <source>Velund Settings</source>
        <translation>Configurações do Velund</translation>
    </message>
    <message>
        <source>Sharp Edges</source>
        <translation>Arestas vivas</translation>
    </message>
    <message>
        <source>Align to Boundaries</source>
        <translation>Alinhar às bordas</translation>
    </message>
    <message>
        <source>Adaptive</source>
        <translation>Adaptativo</translation>
    </message>
    <message>
        <source>Ostara Settings</source>
        <translation>Configurações do Ostara</translation>
    </message>
    <message>
        <source>Pure Quad Mesh</source>
        <translation>Malha só de quads</translation>
    </message>
    <message>
        <source>Extrinsic</source>
        <translation>Extrínseco</translation>
    </message>
    <message>
        <source>Sharp Edges by Angle</source>
        <translation>Arestas vivas por ângulo</translation>
    </message>
    <message>
        <source>Angle</source>
        <translation>Ângulo</translation>
    </message>
    <message>
        <source>Smoothing</source>
        <translation>Suavização</translation>
    </message>
    <message>
        <source>Open VDB Settings</source>
        <translation>Configurações do Open VDB</translation>
    </message>
    <message>
        <source>Voxel Size</source>
        <translation>Tamanho do voxel</translation>
    </message>
    <message>
        <source>Auto Edge</source>
        <translation>Aresta automática</translation>
    </message>
    <message>
        <source>Smoothing Groups</source>
        <translation>Grupos de suavização</translation>
    </message>
    <message>
        <source>Material IDs</source>
        <translation>IDs de material</translation>
    </message>
    <message>
        <source>UV Channel</source>
        <translation>Canal UV</translation>
    </message>
    <message>
        <source>Boolean Seams</source>
        <translation>Costuras booleanas</translation>
    </message>
    <message>
        <source>Specified Normals</source>
        <translation>Normais especificadas</translation>
    </message>
    <message>
        <source>Selected Edges</source>
        <translation>Arestas selecionadas</translation>
    </message>
    <message>
        <source>By Angle</source>
        <translation>Por ângulo</translation>
    </message>
    <message>
        <source>Transfer Vertex Colors</source>
        <translation>Transferir cores de vértice</translation>
    </message>
    <message>
        <source>Curves</source>
        <translation>Curvas</translation>
    </message>
    <message>
        <source>Output</source>
        <translation>Saída</translation>
    </message>
    <message>
        <source>Singularities</source>
        <translation>Singularidades</translation>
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
        <translation>Pré-processar</translation>
    </message>
    <message>
        <source>OpenVDB</source>
        <translation>OpenVDB</translation>
    </message>
    <message>
        <source>Original Mesh</source>
        <translation>Malha original</translation>
    </message>
    <message>
        <source>Remeshed Mesh</source>
        <translation>Malha remalhada</translation>
    </message>
    <message>
        <source>Retopology Mesh</source>
        <translation>Malha de retopologia</translation>
    </message>
    <message>
        <source>Reset the retopologized mesh to be identical to the input mesh.</source>
        <translation>Redefine a malha retopologizada para que fique idêntica à malha de entrada.</translation>
    </message>
    <message>
        <source>Generate the retopologized mesh based upon the present parameter selections.</source>
        <translation>Gera a malha retopologizada com base nos parâmetros selecionados no momento.</translation>
    </message>
    <message>
        <source>Set the retopology algorithm to employ.</source>
        <translation>Define o algoritmo de retopologia a ser usado.</translation>
    </message>
    <message>
        <source>Desired number of faces for the retopologized mesh.</source>
        <translation>Número desejado de faces da malha retopologizada.</translation>
    </message>
    <message>
        <source>Enable or disable automated remeshing of the input mesh. When enabled, the remeshed mesh will be retopologized, rather than the input mesh.</source>
        <translation>Ativa ou desativa a remalhagem automática da malha de entrada. Quando ativada, a malha remalhada é retopologizada em vez da malha de entrada.</translation>
    </message>
    <message>
        <source>Select or deselect the x-normal midplane as a plane of enforced symmetry on the output mesh.</source>
        <translation>Seleciona ou desmarca o plano médio de normal x como plano de simetria imposta na malha de saída.</translation>
    </message>
    <message>
        <source>Select or deselect the y-normal midplane as a plane of enforced symmetry on the output mesh.</source>
        <translation>Seleciona ou desmarca o plano médio de normal y como plano de simetria imposta na malha de saída.</translation>
    </message>
    <message>
        <source>Select or deselect the z-normal midplane as a plane of enforced symmetry on the output mesh.</source>
        <translation>Seleciona ou desmarca o plano médio de normal z como plano de simetria imposta na malha de saída.</translation>
    </message>
    <message>
        <source>The highest acceptable margin of error from the Face Count vs the actual retopologized mesh. Lower values increase computation time.</source>
        <translation>A maior margem de erro aceitável entre a Contagem de faces e a malha retopologizada obtida. Valores menores aumentam o tempo de cálculo.</translation>
    </message>
    <message>
        <source>The ratio of surface points skipped vs sampled by retopologization.  Skipping many points (ratio greater than 1) can decrease calculation time but will greatly diminish the level of detail.</source>
        <translation>A razão entre pontos da superfície ignorados e amostrados pela retopologização.  Ignorar muitos pontos (razão maior que 1) pode reduzir o tempo de cálculo, mas diminui muito o nível de detalhe.</translation>
    </message>
    <message>
        <source>The overall face uniformity of the retopologized mesh.  Higher values result in fewer singularities (vertices without 4 connected edges) at the expense of smoothing over fine details. </source>
        <translation>A uniformidade geral das faces da malha retopologizada.  Valores maiores resultam em menos singularidades (vértices sem 4 arestas conectadas), à custa de suavizar detalhes finos.</translation>
    </message>
    <message>
        <source>Adaptivity to the curvature of the original surface.  Lower values cause faces to stretch less and “square up” at the expense of rounding out tight curves.  </source>
        <translation>Adaptação à curvatura da superfície original.  Valores menores fazem as faces se esticarem menos e ficarem mais “quadradas”, à custa de arredondar curvas fechadas.</translation>
    </message>
    <message>
        <source>The size and shape of the retopologized faces.  Lower values result in more uniformly sized faces at the expense of rounding out tight curves.</source>
        <translation>O tamanho e a forma das faces retopologizadas.  Valores menores resultam em faces de tamanho mais uniforme, à custa de arredondar curvas fechadas.</translation>
    </message>
    <message>
        <source>Enable or disable writing of a journal file containing mesh and Verrix parameter data.</source>
        <translation>Ativa ou desativa a gravação de um arquivo de diário com a malha e os parâmetros do Verrix.</translation>
    </message>
    <message>
        <source>Enable or disable Velund's internal algorithm for hard edge detection.</source>
        <translation>Ativa ou desativa o algoritmo interno do Velund para detecção de arestas vivas.</translation>
    </message>
    <message>
        <source>When checked, the algorithm attempts to preserve the boundary geometry of the input mesh.</source>
        <translation>Quando marcada, o algoritmo tenta preservar a geometria das bordas da malha de entrada.</translation>
    </message>
    <message>
        <source>When checked, a non-uniform local spatial step is employed to improve geometric fidelity at a given target face count.</source>
        <translation>Quando marcada, é usado um passo espacial local não uniforme para melhorar a fidelidade geométrica com uma dada contagem de faces alvo.</translation>
    </message>
    <message>
        <source>When checked, Ostara is forced to generate a pure quad mesh, rather than a quad-dominant mesh.</source>
        <translation>Quando marcada, o Ostara é forçado a gerar uma malha só de quads, em vez de uma malha predominantemente de quads.</translation>
    </message>
    <message>
        <source>Toggle between extrinsic and intrinsic smoothness metrics.</source>
        <translation>Alterna entre as métricas de suavidade extrínseca e intrínseca.</translation>
    </message>
    <message>
        <source>Enable or disable Ostara's internal algorithm for hard edge detection, based upon the specified edge angle.</source>
        <translation>Ativa ou desativa o algoritmo interno do Ostara para detecção de arestas vivas, com base no ângulo de aresta especificado.</translation>
    </message>
    <message>
        <source>Set the angle above which hard edges will be detected.</source>
        <translation>Define o ângulo acima do qual as arestas vivas são detectadas.</translation>
    </message>
    <message>
        <source>Number of smoothing iterations to apply to the output mesh.</source>
        <translation>Número de iterações de suavização a aplicar à malha de saída.</translation>
    </message>
    <message>
        <source>The voxel resolution used to arrive at the final mesh.  Smaller voxels result in a more detailed result at the expense of slower computation time and more RAM usage</source>
        <translation>A resolução de voxels usada para chegar à malha final.  Voxels menores dão um resultado mais detalhado, à custa de um cálculo mais lento e de mais uso de memória RAM</translation>
    </message>
    <message>
        <source>Enable or disable the use of hard edges based upon adjacent face smoothing groups.</source>
        <translation>Ativa ou desativa o uso de arestas vivas com base nos grupos de suavização de faces adjacentes.</translation>
    </message>
    <message>
        <source>Enable or disable the use of hard edges based upon adjacent face material IDs.</source>
        <translation>Ativa ou desativa o uso de arestas vivas com base nos IDs de material de faces adjacentes.</translation>
    </message>
    <message>
        <source>Enable or disable the use of hard edges based upon UV seams in the specified map.</source>
        <translation>Ativa ou desativa o uso de arestas vivas com base nas costuras UV do mapa especificado.</translation>
    </message>
    <message>
        <source>Set the map channel index from which UV seams are to be taken.</source>
        <translation>Define o índice do canal de mapa do qual as costuras UV são tomadas.</translation>
    </message>
    <message>
        <source>Enable or disable the use of hard edges based upon seams of an underlying Boolean object.</source>
        <translation>Ativa ou desativa o uso de arestas vivas com base nas costuras de um objeto booleano subjacente.</translation>
    </message>
    <message>
        <source>Enable or disable the use of hard edges based upon discontinuities in specified vertex normals between adjacent faces.</source>
        <translation>Ativa ou desativa o uso de arestas vivas com base em descontinuidades das normais de vértice especificadas entre faces adjacentes.</translation>
    </message>
    <message>
        <source>Enable or disable the use of hard edges based upon the edge selection on the input mesh.</source>
        <translation>Ativa ou desativa o uso de arestas vivas com base na seleção de arestas da malha de entrada.</translation>
    </message>
    <message>
        <source>Enable or disable the use of hard edges based upon the specified angle tolerance between adjacent face normals.</source>
        <translation>Ativa ou desativa o uso de arestas vivas com base na tolerância de ângulo especificada entre as normais de faces adjacentes.</translation>
    </message>
    <message>
        <source>Transfer alpha, shading, and standard vertex colors</source>
        <translation>Transferir alfa, sombreamento e cores de vértice padrão</translation>
    </message>
    <message>
        <source>Enable or disable use of manually-defined constraint curves.</source>
        <translation>Ativa ou desativa o uso de curvas de restrição definidas manualmente.</translation>
    </message>
    <message>
        <source>Select the mesh to pass up the modifier stack.</source>
        <translation>Seleciona a malha a ser passada para cima na pilha de modificadores.</translation>
    </message>
    <message>
        <source>Enable or disable display of manually-defined constraint curves.</source>
        <translation>Ativa ou desativa a exibição de curvas de restrição definidas manualmente.</translation>
    </message>
    <message>
        <source>Enable or disable display of singular vertices.</source>
        <translation>Ativa ou desativa a exibição de vértices singulares.</translation>
    </message>
</context>
</TS>
